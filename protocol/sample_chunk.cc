/*
 * Copies a SampleChunk header to and from its 14 wire bytes at fixed offsets. The chunk number and
 * the type-and-flags byte take one byte each, and the other three fields are little-endian 32-bit
 * values.
 */
#include "protocol/sample_chunk.h"

#include "protocol/byte_order.h"

namespace velmora::protocol {

bool WriteChunkHeader(const SampleChunk& chunk, std::span<uint8_t> out) {
  // The length is checked before any byte is written, so a short buffer is left untouched.
  if (out.size() < ChunkHeaderSize) return false;
  uint8_t* bytes = out.data();
  bytes[ChunkNumberOffset] = chunk.ChunkNumber;
  bytes[TypeAndFlagsOffset] = chunk.TypeAndFlags;
  StoreLittleEndian32(bytes + TypeAndIndexOffset, chunk.TypeAndIndex);
  StoreLittleEndian32(bytes + StartTickCountOffset, chunk.StartTickCount);
  StoreLittleEndian32(bytes + RemainingLengthOffset, chunk.RemainingLength);
  return true;
}

bool ReadChunkHeader(std::span<const uint8_t> in, SampleChunk* chunk) {
  // Only the length is checked; the field values are taken as they are.
  if (in.size() < ChunkHeaderSize) return false;
  const uint8_t* bytes = in.data();
  chunk->ChunkNumber = bytes[ChunkNumberOffset];
  chunk->TypeAndFlags = bytes[TypeAndFlagsOffset];
  chunk->TypeAndIndex = LoadLittleEndian32(bytes + TypeAndIndexOffset);
  chunk->StartTickCount = LoadLittleEndian32(bytes + StartTickCountOffset);
  chunk->RemainingLength = LoadLittleEndian32(bytes + RemainingLengthOffset);
  return true;
}

}  // namespace velmora::protocol
