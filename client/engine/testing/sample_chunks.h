// Building the chunks a server sends, for tests of the client's receive side: sample contents
// with a recognisable byte pattern, a sample cut into its chunks, and chunks laid end to end as
// slot contents.
//
// Everything here returns fresh byte vectors; nothing is kept between calls.
#ifndef VELMORA_CLIENT_ENGINE_TESTING_SAMPLE_CHUNKS_H_
#define VELMORA_CLIENT_ENGINE_TESTING_SAMPLE_CHUNKS_H_

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "protocol/sample_chunk.h"
#include "protocol/wire_format.h"

namespace velmora::client::testing {

inline uint32_t VideoIndex(uint32_t number) { return protocol::MakeTypeAndIndex(false, number); }
inline uint32_t AudioIndex(uint32_t number) { return protocol::MakeTypeAndIndex(true, number); }

inline constexpr uint8_t kVideoFlags =
    protocol::MakeTypeAndFlags(protocol::ChunkTypeVideo, true, false, false);
inline constexpr uint8_t kAudioFlags =
    protocol::MakeTypeAndFlags(protocol::ChunkTypeAudio, false, false, false);

inline uint8_t FlagsFor(uint32_t typeAndIndex) {
  return protocol::IsAudioIndex(typeAndIndex) ? kAudioFlags : kVideoFlags;
}

// `length` bytes that differ from one seed to another and do not repeat every 256 bytes, so a
// piece copied to the wrong offset shows.
inline std::vector<uint8_t> Pattern(size_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<uint8_t>((i * 7 + (i >> 8) * 13 + seed * 101) & 0xFF);
  }
  return bytes;
}

// Pattern bytes that begin with the sample's TypeAndIndex (little-endian), so that a test can
// tell which sample was handed on from its content alone. `length` is at least 4.
inline std::vector<uint8_t> TaggedContent(uint32_t typeAndIndex, size_t length) {
  std::vector<uint8_t> bytes = Pattern(length, typeAndIndex);
  for (size_t i = 0; i < 4 && i < length; ++i) {
    bytes[i] = static_cast<uint8_t>(typeAndIndex >> (8 * i));
  }
  return bytes;
}

// The TypeAndIndex that TaggedContent put at the start of `content`; 0 for less than 4 bytes.
inline uint32_t TagOf(std::span<const uint8_t> content) {
  if (content.size() < 4) return 0;
  return uint32_t{content[0]} | uint32_t{content[1]} << 8 | uint32_t{content[2]} << 16 |
         uint32_t{content[3]} << 24;
}

// One chunk: the header, then `payload` as it stands (which may disagree with the header, to
// build damaged chunks).
inline std::vector<uint8_t> ChunkBytes(const protocol::SampleChunk& header,
                                       std::span<const uint8_t> payload) {
  std::vector<uint8_t> bytes(protocol::ChunkHeaderSize + payload.size());
  protocol::WriteChunkHeader(header, bytes);
  std::copy(payload.begin(), payload.end(), bytes.begin() + protocol::ChunkHeaderSize);
  return bytes;
}

// A chunk whose header alone is given: the payload the header announces, min(R, 9387) bytes of
// pattern.
inline std::vector<uint8_t> ChunkFromHeader(const protocol::SampleChunk& header) {
  return ChunkBytes(header, Pattern(protocol::ChunkPayloadLength(header), header.TypeAndIndex));
}

// The chunks a server cuts `content` into: chunk k carries the bytes from (k - 1) * 9387.
inline std::vector<std::vector<uint8_t>> CutIntoChunks(uint32_t typeAndIndex, uint32_t tick,
                                                       std::span<const uint8_t> content) {
  std::vector<std::vector<uint8_t>> chunks;
  for (size_t offset = 0; offset < content.size(); offset += protocol::ChunkPayloadMax) {
    protocol::SampleChunk header;
    header.ChunkNumber = static_cast<uint8_t>(offset / protocol::ChunkPayloadMax + 1);
    header.TypeAndFlags = FlagsFor(typeAndIndex);
    header.TypeAndIndex = typeAndIndex;
    header.StartTickCount = tick;
    header.RemainingLength = static_cast<uint32_t>(content.size() - offset);
    const size_t payload = std::min(content.size() - offset, protocol::ChunkPayloadMax);
    chunks.push_back(ChunkBytes(header, content.subspan(offset, payload)));
  }
  return chunks;
}

// The only chunk of a sample of `length` (4 to 9387) bytes of TaggedContent.
inline std::vector<uint8_t> WholeSample(uint32_t typeAndIndex, uint32_t tick, size_t length) {
  const std::vector<uint8_t> content = TaggedContent(typeAndIndex, length);
  return CutIntoChunks(typeAndIndex, tick, content).front();
}

// Chunks laid end to end, as in a slot content.
inline std::vector<uint8_t> Concat(std::initializer_list<std::span<const uint8_t>> parts) {
  std::vector<uint8_t> bytes;
  for (std::span<const uint8_t> part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

}  // namespace velmora::client::testing

#endif  // VELMORA_CLIENT_ENGINE_TESTING_SAMPLE_CHUNKS_H_
