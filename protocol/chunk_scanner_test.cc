/*
 * Builds contents chunk by chunk with AppendChunk and runs each table case through a scanner. It
 * compares the chunks taken, whether the walk reached the end, and that the scanner stays stopped.
 * A second test checks the full-slot rule alone: a chunk of exactly SlotContentMax bytes is taken,
 * and one byte less yields nothing.
 */
#include "protocol/chunk_scanner.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::protocol {
namespace {

// Appends a chunk whose header claims `remaining` bytes, with `payload` bytes of value `fill`.
void AppendChunk(std::vector<uint8_t>* content, uint8_t number, uint32_t remaining, size_t payload,
                 uint8_t fill) {
  // `remaining` and `payload` are independent, so a case can build a header that claims more or
  // fewer bytes than actually follow it.
  const size_t at = content->size();
  content->resize(at + ChunkHeaderSize + payload, fill);
  // The header's TypeAndIndex is set to `fill`, so the loop below can tell chunks apart by header
  // as well as by payload bytes.
  WriteChunkHeader(SampleChunk{number, ChunkTypeVideo, fill, 1000, remaining},
                   std::span(*content).subspan(at));
}

struct Expected {
  size_t payload;
  uint8_t fill;
};

struct Case {
  const char* name;
  std::vector<uint8_t> content;
  std::vector<Expected> chunks;
  bool reachedEnd;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto add = [&](const char* name, auto build, std::vector<Expected> chunks, bool reachedEnd) {
    Case c{name, {}, std::move(chunks), reachedEnd};
    build(&c.content);
    cases.push_back(std::move(c));
  };
  add(
      "empty", [](std::vector<uint8_t>*) {}, {}, true);
  add(
      "one small chunk", [](auto* c) { AppendChunk(c, 1, 100, 100, 7); }, {{100, 7}}, true);
  add(
      "two samples of 4000 and 5000 share a slot",
      [](auto* c) {
        AppendChunk(c, 1, 4000, 4000, 1);
        AppendChunk(c, 1, 5000, 5000, 2);
      },
      {{4000, 1}, {5000, 2}}, true);
  add(
      "a full chunk of a long sample fills its slot",
      [](auto* c) { AppendChunk(c, 1, 20000, 9387, 3); }, {{9387, 3}}, true);
  // 9386 payload bytes make a 9400-byte content. The claim overruns it and the length is not 9401,
  // so neither rule takes the chunk.
  add(
      "a full chunk one byte short is not whole",
      [](auto* c) { AppendChunk(c, 1, 20000, 9386, 3); }, {}, false);
  add(
      "the last chunk of a long sample, then a small sample",
      [](auto* c) {
        AppendChunk(c, 3, 1226, 1226, 4);
        AppendChunk(c, 1, 300, 300, 5);
      },
      {{1226, 4}, {300, 5}}, true);
  add(
      "a second chunk that claims more than remains",
      [](auto* c) {
        AppendChunk(c, 1, 10, 10, 6);
        AppendChunk(c, 1, 50, 49, 7);
      },
      {{10, 6}}, false);
  // A 14-byte content fails offset + 14 < length, so a header with no payload byte is never taken.
  add(
      "a bare header yields nothing", [](auto* c) { AppendChunk(c, 1, 0, 0, 8); }, {}, false);
  add(
      "a header with one payload byte", [](auto* c) { AppendChunk(c, 1, 1, 1, 9); }, {{1, 9}},
      true);
  add(
      "trailing bytes too few for a chunk",
      [](auto* c) {
        AppendChunk(c, 1, 10, 10, 1);
        // The 14 extra bytes start at offset 24, and 24 + 14 is not below 38, so no chunk starts
        // there and the end is not reached.
        c->resize(c->size() + 14, 1);
      },
      {{10, 1}}, false);
  add(
      "a length near 2^32 does not wrap",
      [](auto* c) {
        AppendChunk(c, 1, 10, 10, 1);
        // The claim is added to offset 24 and header 14 in 64 bits, so the sum stays larger than
        // the 58-byte content and the chunk is refused.
        AppendChunk(c, 1, 0xFFFFFFFF, 20, 2);
      },
      {{10, 1}}, false);
  add(
      "a long claim that the content holds in full is taken, past all its bytes",
      [](auto* c) {
        // This chunk claims 9390 bytes but its payload is capped at 9387. The next chunk starts at
        // 9404 (14 + 9390), so the 3 bytes in between are skipped.
        AppendChunk(c, 1, 9390, 9390, 2);
        AppendChunk(c, 1, 5, 5, 3);
      },
      {{9387, 2}, {5, 3}}, true);
  return cases;
}

TEST(ChunkScannerTest, TakesWholeChunksAndStopsAtTheFirstBrokenOne) {
  for (const Case& c : Cases()) {
    // A heap block of exactly the content's size, so that the sanitizer build sees any
    // read past its end.
    std::vector<uint8_t> content = c.content;
    ChunkScanner scanner(content);
    ScannedChunk chunk;
    size_t index = 0;
    while (scanner.Next(&chunk)) {
      ASSERT_LT(index, c.chunks.size()) << c.name;
      const Expected& expected = c.chunks[index];
      EXPECT_EQ(chunk.payload.size(), expected.payload) << c.name;
      EXPECT_EQ(chunk.header.TypeAndIndex, expected.fill) << c.name;
      EXPECT_EQ(chunk.bytes.size(), ChunkHeaderSize + expected.payload) << c.name;
      EXPECT_EQ(chunk.bytes.data() + ChunkHeaderSize, chunk.payload.data()) << c.name;
      for (uint8_t byte : chunk.payload) ASSERT_EQ(byte, expected.fill) << c.name;
      ++index;
    }
    EXPECT_EQ(index, c.chunks.size()) << c.name;
    EXPECT_EQ(scanner.ReachedEnd(), c.reachedEnd) << c.name;
    EXPECT_FALSE(scanner.Next(&chunk)) << c.name;  // stays stopped
  }
}

TEST(ChunkScannerTest, RelayOfFullSlotIsOneChunkAndOneByteLessIsNone) {
  std::vector<uint8_t> slot;
  AppendChunk(&slot, 1, 20000, ChunkPayloadMax, 1);
  ASSERT_EQ(slot.size(), SlotContentMax);
  ScannedChunk chunk;
  ChunkScanner full(slot);
  EXPECT_TRUE(full.Next(&chunk));
  EXPECT_EQ(chunk.header.RemainingLength, 20000u);
  EXPECT_FALSE(full.Next(&chunk));
  slot.pop_back();
  ChunkScanner shortOne(slot);
  EXPECT_FALSE(shortOne.Next(&chunk));
}

}  // namespace
}  // namespace velmora::protocol
