/*
 * Drives AddSample through a channel harness and checks the ring slot by slot. Each packing case
 * lists samples with their tag, size, expected index and clock tick, then the chunks every slot
 * must hold, named by sample and chunk number. The test feeds the samples, parses each slot's
 * bytes into chunks and compares headers and payloads with the generated sample bytes. Further
 * tests check a slot's first tick, the flag bits, that all chunks of a sample share flags, index
 * and tick, and that the ring reuses a slot after twelve closings whether or not it was
 * acknowledged.
 */
#include "server/engine/add_sample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/sample_chunk.h"
#include "server/engine/broadcast_channel.h"
#include "server/engine/testing/channel_harness.h"
#include "server/engine/testing/test_peer.h"

namespace velmora::server {
namespace {

using protocol::ChunkPayloadMax;
using testing::ChannelHarness;
using testing::ChunkInSlot;
using testing::kStartTick;
using testing::SampleBytes;
using testing::SlotSnapshot;
using testing::TestPeer;

// Audio indices carry this bit ORed onto the stream's count; video indices are the bare count.
constexpr uint32_t kAudio = protocol::AudioIndexBit;

struct SampleStep {
  char tag;
  size_t size;
  uint32_t expectedIndex;  // the TypeAndIndex it must carry; 0 when it must be dropped
  uint32_t tick = kStartTick;
};

// Where one chunk of a sample must lie: the sample's place in the steps and its chunk number.
struct ChunkPlace {
  int sample;
  uint8_t chunkNumber;
};

struct PackingCase {
  std::string name;
  std::vector<SampleStep> samples;
  std::vector<std::vector<ChunkPlace>> slots;  // slots 0, 1, ... in order; later ones empty
  int32_t currentSlot;
};

// Oversized and empty samples take no number, so the next kept sample of that stream still gets 1,
// and 103258 is one byte above the largest accepted size. In the age cases, a slot closes once the
// next sample arrives 500 ticks or more after the slot's first chunk, counted in unsigned ticks,
// so 0xFFFFFF00 + 500 still reads as 500 across the wrap.
std::vector<PackingCase> PackingCases() {
  // Worked with payloads of at most 9387 bytes and 14-byte headers: a chunk goes into the open
  // slot only while its used bytes plus the sample's remaining bytes stay at or below 9387. So
  // 4000 and then 5000 share a slot (4014 + 5000 = 9014), and 1000 more does not (9028 + 1000).
  std::vector<PackingCase> cases = {
      {"SmallSamplesShareASlotUntilTheNextDoesNotFit",
       {{'V', 4000, 1}, {'V', 5000, 2}, {'V', 1000, 3}},
       {{{0, 1}, {1, 1}}, {{2, 1}}},  // 9028 bytes, then 1014
       1},
      {"HeaderOfTheAddedChunkIsNotWeighed",
       {{'V', 4000, 1}, {'V', 5373, 2}, {'V', 1, 3}},
       {{{0, 1}, {1, 1}}, {{2, 1}}},  // 4014 + 5373 = 9387 fits: a full 9401-byte slot
       1},
      {"OneByteMoreThanFitsOpensANewSlot",
       {{'V', 4000, 1}, {'V', 5374, 2}},
       {{{0, 1}}, {{1, 1}}},
       1},
      {"LargestChunkFillsAnEmptySlot", {{'V', 9387, 1}}, {{{0, 1}}}, 0},
      {"LargestChunkAfterDataOpensASlotItFills",
       {{'V', 100, 1}, {'V', 9387, 2}, {'V', 1, 3}},
       {{{0, 1}}, {{1, 1}}, {{2, 1}}},
       2},
      {"LongSampleTakesSlotsOfItsOwnAndItsLastChunkIsShared",
       {{'V', 100, 1}, {'V', 20000, 2}, {'A', 100, kAudio | 1}},
       {{{0, 1}}, {{1, 1}}, {{1, 2}}, {{1, 3}, {2, 1}}},  // remaining 20000, 10613, 1226
       3},
      {"LongSampleClosesAnEmptyCurrentSlot",
       {{'V', 20000, 1}},
       {{}, {{0, 1}}, {{0, 2}}, {{0, 3}}},
       3},
      {"OversizedSampleIsDroppedWithoutANumber",
       {{'V', 103258, 0}, {'V', 100, 1}, {'A', 103258, 0}, {'A', 100, kAudio | 1}},
       {{{1, 1}, {3, 1}}},
       0},
      {"EmptySampleIsDroppedWithoutANumber",
       {{'A', 0, 0}, {'V', 0, 0}, {'A', 50, kAudio | 1}, {'V', 50, 1}},
       {{{2, 1}, {3, 1}}},
       0},
      {"StreamsAreNumberedApartWhateverTheOrder",
       {{'A', 10, kAudio | 1},
        {'A', 10, kAudio | 2},
        {'V', 10, 1},
        {'A', 10, kAudio | 3},
        {'V', 10, 2}},
       {{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
       0},
      {"VideoFirstThenAudio", {{'V', 10, 1}, {'A', 10, kAudio | 1}}, {{{0, 1}, {1, 1}}}, 0},
      {"SlotOpenFor499MsTakesTheNextSample",
       {{'V', 100, 1, kStartTick}, {'V', 100, 2, kStartTick + 499}},
       {{{0, 1}, {1, 1}}},
       0},
      {"SlotOpenFor500MsIsClosedByTheNextSample",
       {{'V', 100, 1, kStartTick},
        {'V', 100, 2, kStartTick + 499},
        {'V', 100, 3, kStartTick + 500}},
       {{{0, 1}, {1, 1}}, {{2, 1}}},
       1},
      {"SlotAgeCountsFromItsFirstChunk",
       {{'V', 100, 1, kStartTick},
        {'V', 100, 2, kStartTick + 300},
        {'V', 100, 3, kStartTick + 600}},
       {{{0, 1}, {1, 1}}, {{2, 1}}},
       1},
      {"SlotAgeIsMeasuredAcrossTheTickWrap",
       {{'V', 100, 1, 0xFFFFFF00u},
        {'V', 100, 2, 0xFFFFFF00u + 499},
        {'V', 100, 3, 0xFFFFFF00u + 500}},
       {{{0, 1}, {1, 1}}, {{2, 1}}},
       1},
  };
  // 103257 bytes: eleven full chunks, each in a slot of its own, after the current slot is
  // closed whether it holds data or not.
  for (const bool afterData : {true, false}) {
    // Both variants end with the current slot at 11: the 103257 bytes are exactly eleven 9387-byte
    // payloads, and since 0 or 114 used bytes plus 103257 exceed 9387, slot 0 closes first and
    // chunks 1 to 11 fill slots 1 to 11.
    PackingCase largest{
        afterData ? "LargestSampleAfterData" : "LargestSampleFromAnEmptyRing", {}, {}, 11};
    if (afterData) largest.samples.push_back({'V', 100, 1});
    // The large sample's index in the steps: 1 after the small sample, 0 otherwise.
    const int big = static_cast<int>(largest.samples.size());
    largest.samples.push_back({'V', 103257, afterData ? 2u : 1u});
    largest.slots.push_back(afterData ? std::vector<ChunkPlace>{{0, 1}}
                                      : std::vector<ChunkPlace>{});
    for (uint8_t chunk = 1; chunk <= 11; ++chunk) largest.slots.push_back({{big, chunk}});
    cases.push_back(largest);
  }
  return cases;
}

// Compares one slot with the chunks it must hold, byte for byte.
void ExpectSlotHolds(const SlotSnapshot& slot, const std::vector<ChunkPlace>& places,
                     const std::vector<SampleStep>& samples,
                     const std::vector<std::vector<uint8_t>>& bytes) {
  EXPECT_LE(slot.content.size(), protocol::SlotContentMax);
  std::optional<std::vector<ChunkInSlot>> chunks = testing::ChunksOf(slot.content);
  // ChunksOf yields nothing when the headers do not tile the used bytes exactly.
  ASSERT_TRUE(chunks) << "the chunks do not tile the slot's used bytes";
  ASSERT_EQ(chunks->size(), places.size());
  for (size_t i = 0; i < places.size(); ++i) {
    const ChunkInSlot& chunk = (*chunks)[i];
    const SampleStep& sample = samples[places[i].sample];
    const std::vector<uint8_t>& data = bytes[places[i].sample];
    // Chunk n starts (n - 1) * 9387 bytes into the sample; for chunk 3 of a 20000-byte sample that
    // is 18774, leaving a RemainingLength of 1226, which is also that chunk's payload length.
    const size_t offset = (places[i].chunkNumber - 1) * ChunkPayloadMax;
    SCOPED_TRACE("chunk " + std::to_string(i));
    EXPECT_EQ(chunk.header.ChunkNumber, places[i].chunkNumber);
    // Stream type only, 1 for video and 2 for audio, since these cases set no sample marks.
    EXPECT_EQ(chunk.header.TypeAndFlags, sample.tag == 'V' ? 1 : 2);
    EXPECT_EQ(chunk.header.TypeAndIndex, sample.expectedIndex);
    EXPECT_EQ(chunk.header.StartTickCount, sample.tick);
    EXPECT_EQ(chunk.header.RemainingLength, sample.size - offset);
    const size_t length = std::min(sample.size - offset, ChunkPayloadMax);
    EXPECT_TRUE(chunk.payload ==
                std::vector<uint8_t>(data.begin() + offset, data.begin() + offset + length))
        << "payload differs from the sample's bytes at " << offset;
  }
}

TEST(AddSampleTest, PacksSamplesIntoTheRing) {
  for (const PackingCase& test : PackingCases()) {
    SCOPED_TRACE(test.name);
    // A fresh harness per case, so the counters, ring and clock start clean.
    ChannelHarness harness(1, 1);
    ASSERT_TRUE(harness.started());
    std::vector<std::vector<uint8_t>> bytes;
    uint32_t videoSamples = 0;
    uint32_t audioSamples = 0;
    for (size_t i = 0; i < test.samples.size(); ++i) {
      const SampleStep& step = test.samples[i];
      // Each chunk's StartTickCount is the clock at Add, so the tick is set before each sample.
      harness.clock().Set(step.tick);
      // The seed i + 1 gives every sample different bytes, so a payload in the wrong place cannot
      // match.
      bytes.push_back(harness.Add(step.tag, step.size, static_cast<uint32_t>(i + 1)));
      // Only kept samples advance these counts, which the channel's videoCount and audioCount must
      // equal at the end.
      if (step.expectedIndex != 0) ++(step.tag == 'V' ? videoSamples : audioSamples);
    }
    // Every ring slot is checked, including those a case does not list, which must be empty.
    for (int s = 0; s < kSlotCount; ++s) {
      SCOPED_TRACE("slot " + std::to_string(s));
      const std::vector<ChunkPlace> none;
      const std::vector<ChunkPlace>& places =
          s < static_cast<int>(test.slots.size()) ? test.slots[s] : none;
      ExpectSlotHolds(harness.SnapshotOf(s), places, test.samples, bytes);
    }
    EXPECT_EQ(harness.currentSlot(), test.currentSlot);
    EXPECT_EQ(harness.channel().videoCount, static_cast<int32_t>(videoSamples));
    EXPECT_EQ(harness.channel().audioCount, static_cast<int32_t>(audioSamples));
  }
}

TEST(AddSampleTest, FirstTickIsTheTickOfTheFirstChunk) {
  ChannelHarness harness(1, 1);
  ASSERT_TRUE(harness.started());
  harness.clock().Set(kStartTick + 7);
  harness.Add('V', 100, 1);
  harness.clock().Set(kStartTick + 200);
  harness.Add('A', 100, 2);
  // The sample at +200 joins slot 0, which is 193 ticks old, and leaves its first tick alone.
  EXPECT_EQ(harness.SnapshotOf(0).firstTick, kStartTick + 7);
  // Slot 0 now holds 228 used bytes, too many for 20000 more, so it is closed and the sample's
  // three chunks take slots 1 to 3, each stamped with this tick.
  harness.clock().Set(kStartTick + 300);
  harness.Add('V', 20000, 3);  // opens slots 1 to 3 at this tick
  for (int s = 1; s <= 3; ++s) EXPECT_EQ(harness.SnapshotOf(s).firstTick, kStartTick + 300);
}

TEST(AddSampleTest, TypeAndFlagsCarryTheStreamAndTheSampleMarks) {
  ChannelHarness harness(1, 1);
  ASSERT_TRUE(harness.started());
  std::vector<uint8_t> expected;
  for (const char tag : {'V', 'A'}) {
    // The three low bits of marks choose the three sample marks, which must appear as 0x10, 0x20
    // and 0x40 over the stream type 1 or 2; all sixteen 34-byte chunks fit in slot 0 together.
    for (int marks = 0; marks < 8; ++marks) {
      const testing::SampleMarks sampleMarks{(marks & 1) != 0, (marks & 2) != 0, (marks & 4) != 0};
      harness.Add(tag, SampleBytes(20, static_cast<uint32_t>(marks)), sampleMarks);
      expected.push_back(static_cast<uint8_t>((tag == 'V' ? 1 : 2) | ((marks & 1) ? 0x10 : 0) |
                                              ((marks & 2) ? 0x20 : 0) | ((marks & 4) ? 0x40 : 0)));
    }
  }
  std::optional<std::vector<ChunkInSlot>> chunks = testing::ChunksOf(harness.SnapshotOf(0).content);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*chunks)[i].header.TypeAndFlags, expected[i]) << "sample " << i;
  }
}

TEST(AddSampleTest, EveryChunkOfASampleCarriesTheSameFlagsIndexAndTick) {
  ChannelHarness harness(1, 1);
  ASSERT_TRUE(harness.started());
  // The 30000 bytes start from an empty slot 0, which is closed, so the four chunks take slots 1
  // to 4: three of 9387 bytes and a last one of 1839.
  harness.Add('A', SampleBytes(30000, 9), {true, false, true});
  std::vector<protocol::SampleChunk> headers;
  for (int s = 1; s <= 4; ++s) {
    std::optional<std::vector<ChunkInSlot>> chunks =
        testing::ChunksOf(harness.SnapshotOf(s).content);
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 1u);
    headers.push_back((*chunks)[0].header);
  }
  for (const protocol::SampleChunk& header : headers) {
    // 0x52 is audio type 2 with the 0x10 and 0x40 marks, set by the first and third marks.
    EXPECT_EQ(header.TypeAndFlags, 0x52);
    EXPECT_EQ(header.TypeAndIndex, kAudio | 1);
    EXPECT_EQ(header.StartTickCount, kStartTick);
  }
  EXPECT_EQ(headers.back().RemainingLength, 30000u - 3 * 9387u);
}

// The ring does not wait for acknowledgements: twelve closings after a slot was opened, it is
// cleared and filled again, whether a route acknowledged it or not.
TEST(AddSampleTest, RingReusesItsOldestSlotAfterTwelveClosingsAcknowledgedOrNot) {
  ChannelHarness harness(1, 1);
  ASSERT_TRUE(harness.started());
  // A joined and synced peer gives route 0 a receiver, so slots are sent and can be acknowledged.
  TestPeer peer(harness.address(), harness.expectedReply());
  ASSERT_TRUE(peer.ok());
  peer.Join();
  ASSERT_TRUE(peer.Sync());

  // Small samples, each closing the slot before it by age: samples 1 to 12 in slots 0 to 11.
  std::vector<std::vector<uint8_t>> firstChunks;
  // Each sample comes 500 ticks after the last, so it closes the slot before it by age and sample
  // k + 1 lands in slot k.
  for (uint32_t k = 0; k < 12; ++k) {
    harness.clock().Set(kStartTick + 500 * k);
    harness.Add('V', 100, k + 1);
  }
  ASSERT_TRUE(harness.WaitForPass());
  ASSERT_TRUE(peer.Sync());
  // The route acknowledges slot 0 but never slot 1.
  const SlotSnapshot slot0 = harness.SnapshotOf(0);
  // The acknowledgement is built from the slot's content, which must hold at least SlotAckSize
  // bytes.
  ASSERT_GE(slot0.content.size(), protocol::SlotAckSize);
  peer.Ack(slot0.content);
  ASSERT_TRUE(peer.Sync());
  EXPECT_EQ(harness.SnapshotOf(0).acked[0], 1);
  const SlotSnapshot slot1 = harness.SnapshotOf(1);
  // Slot 1 has been sent to the route but not acknowledged.
  EXPECT_NE(slot1.sentTick[0], 0u);
  EXPECT_EQ(slot1.acked[0], 0);

  for (uint32_t k = 12; k < 14; ++k) {  // samples 13 and 14: the twelfth and thirteenth closing
    const uint32_t tick = kStartTick + 500 * k;
    harness.clock().Set(tick);
    const std::vector<uint8_t> bytes = harness.Add('V', 100, k + 1);
    // Sample 13 closes slot 11 and wraps to slot 0, and sample 14 moves on to slot 1; each slot is
    // cleared, send tick and acknowledgement included, before the new chunk goes in.
    const int slot = static_cast<int>(k % 12);
    EXPECT_EQ(harness.currentSlot(), slot);
    const SlotSnapshot reused = harness.SnapshotOf(slot);
    std::optional<std::vector<ChunkInSlot>> chunks = testing::ChunksOf(reused.content);
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 1u) << "slot " << slot << " keeps old chunks";
    EXPECT_EQ((*chunks)[0].header.TypeAndIndex, k + 1);
    EXPECT_EQ((*chunks)[0].payload, bytes);
    EXPECT_EQ(reused.firstTick, tick);
    EXPECT_EQ(reused.sentTick[0], 0u);
    EXPECT_EQ(reused.acked[0], 0);
  }
}

}  // namespace
}  // namespace velmora::server
