/*
 * Tests the 14-byte chunk header codec and the chunk arithmetic on SampleChunk values. The fields
 * are given in the order ChunkNumber, TypeAndFlags, TypeAndIndex, a fourth 32-bit field and
 * RemainingLength. The header tests write into buffers that are larger or smaller than a header
 * and read the result back, checking the byte layout, round trips and the refusal of short
 * buffers. The arithmetic tests cut samples into 9387-byte payloads.
 */
#include "protocol/sample_chunk.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace velmora::protocol {
namespace {

TEST(SampleChunkTest, HeaderIsLittleEndianAtFixedOffsets) {
  const SampleChunk chunk = {3, 0x51, 0x80000102, 0xA1B2C3D4, 0x00004E20};
  std::array<uint8_t, ChunkHeaderSize> bytes = {};
  ASSERT_TRUE(WriteChunkHeader(chunk, bytes));
  // Layout: byte 0 is the chunk number and byte 1 is TypeAndFlags (0x51 is video with the sync
  // point and discontinuity bits). Bytes 2–5, 6–9 and 10–13 hold the three 32-bit fields, least
  // significant byte first.
  const std::array<uint8_t, ChunkHeaderSize> expected = {0x03, 0x51, 0x02, 0x01, 0x00, 0x80, 0xD4,
                                                         0xC3, 0xB2, 0xA1, 0x20, 0x4E, 0x00, 0x00};
  EXPECT_EQ(bytes, expected);
}

TEST(SampleChunkTest, HeaderRoundTrips) {
  const SampleChunk chunks[] = {
      {},
      {1, MakeTypeAndFlags(ChunkTypeVideo, true, false, false), 1, 0, 9387},
      {11, MakeTypeAndFlags(ChunkTypeAudio, true, true, true), 0x80000001, 0xFFFFFFFF, 1},
      {255, 0xFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const SampleChunk& chunk : chunks) {
    // Three spare bytes filled with 0xEE show whether the writer touches anything past byte 13.
    std::vector<uint8_t> bytes(ChunkHeaderSize + 3, 0xEE);
    ASSERT_TRUE(WriteChunkHeader(chunk, bytes));
    EXPECT_EQ(bytes[ChunkHeaderSize], 0xEE);  // nothing past the header
    SampleChunk read;
    ASSERT_TRUE(ReadChunkHeader(bytes, &read));
    EXPECT_EQ(read, chunk);
  }
}

TEST(SampleChunkTest, ShortBuffersAreRefused) {
  // The buffer is one byte short, so the write must leave it as it was and the read must leave the
  // output chunk untouched.
  std::vector<uint8_t> bytes(ChunkHeaderSize - 1, 0xEE);
  EXPECT_FALSE(WriteChunkHeader(SampleChunk{1, 1, 1, 1, 1}, bytes));
  EXPECT_EQ(bytes, std::vector<uint8_t>(ChunkHeaderSize - 1, 0xEE));
  SampleChunk chunk = {7, 7, 7, 7, 7};
  EXPECT_FALSE(ReadChunkHeader(bytes, &chunk));
  EXPECT_EQ(chunk, (SampleChunk{7, 7, 7, 7, 7}));
}

TEST(SampleChunkTest, TypeAndFlagsAndIndex) {
  // The flag arguments map to sync point, preroll and discontinuity: 0x12 is audio type 2 plus
  // 0x10, and 0x71 is video plus 0x10, 0x20 and 0x40.
  EXPECT_EQ(MakeTypeAndFlags(ChunkTypeVideo, false, false, false), 0x01);
  EXPECT_EQ(MakeTypeAndFlags(ChunkTypeAudio, true, false, false), 0x12);
  EXPECT_EQ(MakeTypeAndFlags(ChunkTypeVideo, true, true, true), 0x71);
  EXPECT_EQ(MakeTypeAndIndex(false, 1), 1u);
  EXPECT_EQ(MakeTypeAndIndex(true, 1), 0x80000001u);
  EXPECT_TRUE(IsAudioIndex(0x80000001));
  EXPECT_FALSE(IsAudioIndex(0x7FFFFFFF));
  EXPECT_EQ(SampleNumberOf(0x80000005), 5u);
}

// A 20000-byte sample travels as three chunks: RemainingLength 20000, 10613, 1226.
TEST(SampleChunkTest, CuttingASampleIntoChunks) {
  const uint32_t size = 20000;
  ASSERT_EQ(ChunkCountFor(size), 3u);
  const uint32_t remaining[] = {20000, 10613, 1226};
  const size_t payloads[] = {9387, 9387, 1226};
  for (uint8_t k = 1; k <= 3; ++k) {
    // RemainingLength counts from this chunk's start to the sample's end. For k = 2 that is 20000
    // − 9387 = 10613, so the payload is 9387 and the offset is 9387.
    SampleChunk chunk = {k, 1, 1, 0, size - (k - 1) * static_cast<uint32_t>(ChunkPayloadMax)};
    EXPECT_EQ(chunk.RemainingLength, remaining[k - 1]);
    EXPECT_EQ(ChunkPayloadLength(chunk), payloads[k - 1]);
    EXPECT_EQ(ChunkSampleLength(chunk), size);
    EXPECT_EQ(ChunkSampleOffset(chunk), (k - 1) * ChunkPayloadMax);
    EXPECT_TRUE(IsWellFormedChunk(chunk));
  }
  const struct {
    size_t size;
    size_t chunks;
  } counts[] = {{0, 0}, {1, 1}, {9387, 1}, {9388, 2}, {103257, 11}};
  for (const auto& c : counts) EXPECT_EQ(ChunkCountFor(c.size), c.chunks) << c.size;
}

TEST(SampleChunkTest, WellFormedChunksFitTheLargestSample) {
  const struct {
    uint8_t number;
    uint32_t remaining;
    bool wellFormed;
  } cases[] = {
      {1, 1, true},      {1, 103257, true},      {1, 103258, false},
      {11, 9387, true},  // the last chunk of a 103257-byte sample
      {11, 9388, false}, {0, 5, false},          {12, 5, false},
      {1, 0, false},     {2, 0xFFFFFFFF, false},
  };
  for (const auto& c : cases) {
    // The cases reject numbers 0 and 12 and a zero remainder, and (number − 1) × 9387 + remainder
    // may not pass 103257; chunk 11 with 9388 reaches 103258.
    SampleChunk chunk = {c.number, 1, 1, 0, c.remaining};
    EXPECT_EQ(IsWellFormedChunk(chunk), c.wellFormed) << int{c.number} << " " << c.remaining;
  }
}

}  // namespace
}  // namespace velmora::protocol
