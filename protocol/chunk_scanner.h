// ChunkScanner: walks the chunks of one slot content (the rest of a RouteDatagram after its
// peer list, or a whole RelayDatagram), safely, whatever the bytes are.
//
// A chunk is taken when its header and its whole payload lie within the content; the walk
// stops for good at the first chunk that does not. The rules, for a chunk at offset c of a
// content of L bytes whose header claims R remaining bytes:
// - a chunk starts only where c + 14 < L, so trailing bytes too few for a header and one
//   payload byte end the walk;
// - it is whole when c + 14 + R <= L; the next chunk starts at c + 14 + R;
// - it is also whole when R > 9387 and L == c + 9401: the full first or middle chunk of a long
//   sample, alone at the end of its slot; the walk ends after it;
// - its payload is min(R, 9387) bytes either way.
// Header values are not judged (see IsWellFormedChunk); the scanner only guarantees that every
// span it hands out lies inside the content.
//
// The scanner keeps a view of the content: the bytes must stay alive and unchanged while it and
// the chunks it returned are in use.
#ifndef VELMORA_PROTOCOL_CHUNK_SCANNER_H_
#define VELMORA_PROTOCOL_CHUNK_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/sample_chunk.h"

namespace velmora::protocol {

struct ScannedChunk {
  SampleChunk header;
  std::span<const uint8_t> payload;  // ChunkPayloadLength(header) bytes
  std::span<const uint8_t> bytes;    // the header followed by the payload
};

class ChunkScanner {
 public:
  explicit ChunkScanner(std::span<const uint8_t> content) : content_(content) {}

  // Stores the next whole chunk in *chunk and returns true; returns false (and leaves *chunk
  // unchanged) at the end of the content or at the first chunk that is not whole, and from then
  // on.
  bool Next(ScannedChunk* chunk);

  // After Next returned false: whether the chunks taken covered the content to its end (for a
  // content that ended with a full 9401-byte chunk, or exactly after a chunk's claimed bytes).
  bool ReachedEnd() const { return offset_ >= content_.size(); }

 private:
  std::span<const uint8_t> content_;
  size_t offset_ = 0;  // where the next chunk starts
  bool stopped_ = false;
};

}  // namespace velmora::protocol

#endif  // VELMORA_PROTOCOL_CHUNK_SCANNER_H_
