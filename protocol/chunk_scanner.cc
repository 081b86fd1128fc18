/*
 * Walks the content with a cursor. Each Next reads the header there and finds where the chunk ends
 * from its claimed length. It then either hands out spans for the chunk and moves the cursor, or
 * sets a flag that makes all later calls fail.
 */
#include "protocol/chunk_scanner.h"

namespace velmora::protocol {

bool ChunkScanner::Next(ScannedChunk* chunk) {
  if (stopped_) return false;
  const size_t length = content_.size();
  const size_t start = offset_;
  if (start + ChunkHeaderSize >= length) {
    stopped_ = true;
    return false;
  }
  SampleChunk header;
  ReadChunkHeader(content_.subspan(start), &header);
  // 64-bit: RemainingLength may be anything up to 2^32 - 1.
  const uint64_t claimedEnd = uint64_t{start} + ChunkHeaderSize + header.RemainingLength;
  size_t next = 0;
  if (claimedEnd <= length) {
    next = static_cast<size_t>(claimedEnd);
  } else if (header.RemainingLength > ChunkPayloadMax && length == start + SlotContentMax) {
    next = length;
  } else {
    stopped_ = true;
    return false;
  }
  const size_t payloadLength = ChunkPayloadLength(header);
  chunk->header = header;
  chunk->payload = content_.subspan(start + ChunkHeaderSize, payloadLength);
  chunk->bytes = content_.subspan(start, ChunkHeaderSize + payloadLength);
  offset_ = next;
  return true;
}

}  // namespace velmora::protocol
