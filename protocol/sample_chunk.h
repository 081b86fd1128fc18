// SampleChunk: the 14-byte header in front of each piece of a sample in a slot content, and
// the arithmetic of cutting a sample into chunks.
//
// A sample of n bytes travels as ceil(n / 9387) chunks. Chunk k (from 1) carries the sample's
// bytes from (k - 1) * 9387 on, and its RemainingLength counts the bytes from there to the end
// of the sample; its payload is min(RemainingLength, 9387) bytes. All chunks of one sample
// share TypeAndFlags, TypeAndIndex and StartTickCount. Integers are little-endian.
#ifndef VELMORA_PROTOCOL_SAMPLE_CHUNK_H_
#define VELMORA_PROTOCOL_SAMPLE_CHUNK_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/wire_format.h"

namespace velmora::protocol {

// Byte offsets of the header's fields.
inline constexpr size_t ChunkNumberOffset = 0;
inline constexpr size_t TypeAndFlagsOffset = 1;
inline constexpr size_t TypeAndIndexOffset = 2;
inline constexpr size_t StartTickCountOffset = 6;
inline constexpr size_t RemainingLengthOffset = 10;

struct SampleChunk {
  uint8_t ChunkNumber = 0;       // 1 for the first chunk of a sample, at most 11
  uint8_t TypeAndFlags = 0;      // stream type and marks (wire_format.h, Chunk*)
  uint32_t TypeAndIndex = 0;     // the sample's number in its stream, AudioIndexBit for audio
  uint32_t StartTickCount = 0;   // the server's tick when the sample was cut into chunks
  uint32_t RemainingLength = 0;  // sample bytes from this chunk's payload to the sample's end

  friend bool operator==(const SampleChunk&, const SampleChunk&) = default;
};

// Writes the header into the first 14 bytes of `out`. False, and nothing written, when `out`
// is shorter.
bool WriteChunkHeader(const SampleChunk& chunk, std::span<uint8_t> out);

// Reads the header from the first 14 bytes of `in`. False, and *chunk unchanged, when `in` is
// shorter. Any values are accepted; IsWellFormedChunk judges them.
bool ReadChunkHeader(std::span<const uint8_t> in, SampleChunk* chunk);

// The TypeAndFlags byte of a sample of stream `streamType` (ChunkTypeVideo or ChunkTypeAudio).
constexpr uint8_t MakeTypeAndFlags(uint8_t streamType, bool syncPoint, bool preroll,
                                   bool discontinuity) {
  return static_cast<uint8_t>((streamType & ChunkTypeMask) | (syncPoint ? ChunkSyncPoint : 0) |
                              (preroll ? ChunkPreroll : 0) |
                              (discontinuity ? ChunkDiscontinuity : 0));
}

// The TypeAndIndex of the `number`th sample (from 1, below 2^31) of a stream.
constexpr uint32_t MakeTypeAndIndex(bool audio, uint32_t number) {
  return (number & ~AudioIndexBit) | (audio ? AudioIndexBit : 0);
}

constexpr bool IsAudioIndex(uint32_t typeAndIndex) { return (typeAndIndex & AudioIndexBit) != 0; }

// The sample's number in its stream: TypeAndIndex without the audio bit.
constexpr uint32_t SampleNumberOf(uint32_t typeAndIndex) { return typeAndIndex & ~AudioIndexBit; }

// Payload bytes that follow the header: min(RemainingLength, ChunkPayloadMax).
constexpr size_t ChunkPayloadLength(const SampleChunk& chunk) {
  return std::min<size_t>(chunk.RemainingLength, ChunkPayloadMax);
}

// The whole sample's length as this chunk tells it: (ChunkNumber - 1) * 9387 + RemainingLength.
// 64 bits wide, so that no header value can make it wrap. Meaningless for ChunkNumber 0.
constexpr uint64_t ChunkSampleLength(const SampleChunk& chunk) {
  return (static_cast<uint64_t>(chunk.ChunkNumber) - 1) * ChunkPayloadMax + chunk.RemainingLength;
}

// Where this chunk's payload belongs in its sample: (ChunkNumber - 1) * 9387.
constexpr size_t ChunkSampleOffset(const SampleChunk& chunk) {
  return (static_cast<size_t>(chunk.ChunkNumber) - 1) * ChunkPayloadMax;
}

// Whether a header can belong to a sample that a server sends: ChunkNumber 1 to 11, at least
// one byte, and a whole sample of at most MaxSampleSize bytes. A receiver that reassembles
// samples checks this before it trusts the offsets above.
constexpr bool IsWellFormedChunk(const SampleChunk& chunk) {
  return chunk.ChunkNumber >= 1 && chunk.ChunkNumber <= MaxChunksPerSample &&
         chunk.RemainingLength >= 1 && ChunkSampleLength(chunk) <= MaxSampleSize;
}

// The number of chunks a sample of `sampleSize` bytes travels in.
constexpr size_t ChunkCountFor(size_t sampleSize) {
  return (sampleSize + ChunkPayloadMax - 1) / ChunkPayloadMax;
}

}  // namespace velmora::protocol

#endif  // VELMORA_PROTOCOL_SAMPLE_CHUNK_H_
