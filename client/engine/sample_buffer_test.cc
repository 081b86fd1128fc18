#include "client/engine/sample_buffer.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/engine/sample_table.h"
#include "client/engine/testing/recording_outlet.h"
#include "client/engine/testing/sample_chunks.h"
#include "client/engine/testing/table_write_blocker.h"
#include "platform/os/testing/manual_clock.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "protocol/sample_chunk.h"
#include "protocol/wire_format.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator counts what is in use; its headers are not always installed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace velmora::client {
namespace {

using protocol::ChunkHeaderSize;
using protocol::ChunkPayloadMax;
using protocol::SampleChunk;
using testing::AudioIndex;
using testing::ChunkFromHeader;
using testing::CutIntoChunks;
using testing::Delivery;
using testing::kAudioFlags;
using testing::kVideoFlags;
using testing::RecordingOutlet;
using testing::TaggedContent;
using testing::TagOf;
using testing::VideoIndex;
using testing::WholeSample;

using Chunks = std::vector<std::vector<uint8_t>>;

// A sample buffer with a table, a clock and an outlet of its own.
class BufferRig {
 public:
  explicit BufferRig(uint32_t localTick = 0, bool withNotice = true)
      : clock(localTick), table(SampleTable::Create()) {
    if (!table) return;
    std::function<void()> notice;
    if (withNotice) notice = [this] { ++notices; };
    buffer = std::make_unique<SampleBuffer>(table.get(), &clock, &outlet, std::move(notice));
  }

  bool ok() const { return buffer != nullptr; }

  // Hands one chunk to the buffer as the receive thread does: its header and the header and
  // payload bytes.
  bool Feed(std::span<const uint8_t> chunk) {
    SampleChunk header;
    EXPECT_TRUE(protocol::ReadChunkHeader(chunk, &header));
    EXPECT_EQ(chunk.size(), ChunkHeaderSize + protocol::ChunkPayloadLength(header))
        << "a receive thread never hands on a chunk cut short";
    return buffer->AcceptChunk(header, chunk);
  }
  bool FeedAll(const Chunks& chunks) {
    bool stored = true;
    for (const std::vector<uint8_t>& chunk : chunks) stored = Feed(chunk) && stored;
    return stored;
  }

  // One release pass; the filter lock must be free again after it.
  void Release() {
    buffer->ReleaseDueSample();
    EXPECT_TRUE(outlet.FilterIsFree());
  }
  void AdvanceAndRelease(uint32_t ms) {
    clock.Advance(ms);
    Release();
  }

  // TypeAndIndex of every sample handed on so far, in order.
  std::vector<uint32_t> DeliveredTags() const {
    std::vector<uint32_t> tags;
    for (const Delivery& delivery : outlet.deliveries()) tags.push_back(TagOf(delivery.content));
    return tags;
  }

  os::testing::ManualClock clock;
  std::unique_ptr<SampleTable> table;
  RecordingOutlet outlet;
  int notices = 0;
  std::unique_ptr<SampleBuffer> buffer;
};

// Bytes of heap in use by the process now, from the allocator in force.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

class SampleBufferTest : public ::testing::Test {
 private:
  os::testing::ScopedTmpdir tmpdir_;  // keeps the tables' files out of the real temporary folder
};

TEST_F(SampleBufferTest, StartsAtFiveSecondsOfTicksAndHandsOnTheOldestInThatPass) {
  BufferRig rig(777000);
  ASSERT_TRUE(rig.ok());
  const std::vector<uint8_t> first = TaggedContent(VideoIndex(1), 500);
  ASSERT_TRUE(rig.FeedAll(CutIntoChunks(VideoIndex(1), 100000, first)));
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(2), 104999, 300)));

  // 4999 ms of ticks: still buffering, however much local time passes.
  rig.Release();
  rig.AdvanceAndRelease(60000);
  EXPECT_EQ(rig.outlet.deliveryCount(), 0u);
  EXPECT_EQ(rig.notices, 0);
  EXPECT_FALSE(rig.buffer->playing());

  // 5000 ms: the notice, and the oldest sample handed on in the same pass.
  ASSERT_TRUE(rig.Feed(WholeSample(AudioIndex(1), 105000, 200)));
  rig.Release();
  EXPECT_EQ(rig.notices, 1);
  EXPECT_TRUE(rig.buffer->playing());
  const std::vector<Delivery> delivered = rig.outlet.deliveries();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].typeAndFlags, kVideoFlags);
  EXPECT_EQ(delivered[0].content, first);

  // From here on a sample with tick T goes when the local tick reaches T minus the offset fixed
  // at the start (server tick 100000 = local tick 837000).
  rig.AdvanceAndRelease(4998);
  EXPECT_EQ(rig.DeliveredTags(), (std::vector<uint32_t>{VideoIndex(1)}));
  rig.AdvanceAndRelease(1);
  EXPECT_EQ(rig.DeliveredTags(), (std::vector<uint32_t>{VideoIndex(1), VideoIndex(2)}));
  rig.AdvanceAndRelease(1);
  EXPECT_EQ(rig.DeliveredTags(),
            (std::vector<uint32_t>{VideoIndex(1), VideoIndex(2), AudioIndex(1)}));
  EXPECT_EQ(rig.outlet.deliveries().back().typeAndFlags, kAudioFlags);
  EXPECT_EQ(rig.notices, 1);
  EXPECT_EQ(rig.table->count(), 0);
  EXPECT_EQ(rig.outlet.unlockedCalls(), 0);
}

TEST_F(SampleBufferTest, HandsOnEverySampleThatIsDueInOnePass) {
  BufferRig rig;
  ASSERT_TRUE(rig.ok());
  // Video every 20 ms and audio every 30 ms from tick 10000, more than 100 samples a second.
  std::vector<std::pair<uint32_t, uint32_t>> expected;  // (tick, TypeAndIndex) in play order
  for (uint32_t n = 1; n <= 50; ++n) {
    ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(n), 10000 + 20 * n, 40)));
    expected.emplace_back(10000 + 20 * n, VideoIndex(n));
  }
  for (uint32_t n = 1; n <= 30; ++n) {
    ASSERT_TRUE(rig.Feed(WholeSample(AudioIndex(n), 10000 + 30 * n, 20)));
    expected.emplace_back(10000 + 30 * n, AudioIndex(n));
  }
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(51), 15020, 40)));  // 5000 ms after the first
  // Equal ticks go in TypeAndIndex order, as the table's index has them.
  std::sort(expected.begin(), expected.end());

  rig.Release();
  ASSERT_EQ(rig.outlet.deliveryCount(), 1u);

  // 100 ms later the samples of ticks 10021..10120 are due: 5 video and 4 audio, in one pass.
  rig.AdvanceAndRelease(100);
  EXPECT_EQ(rig.outlet.deliveryCount(), 10u);

  // Much later: everything but the last sample in one pass, in tick order.
  rig.AdvanceAndRelease(4000);
  std::vector<uint32_t> order;
  for (const auto& [tick, index] : expected) order.push_back(index);
  EXPECT_EQ(rig.DeliveredTags(), order);
  EXPECT_EQ(rig.table->count(), 1);
  EXPECT_EQ(rig.buffer->lastVideoIndex(), 50);
  EXPECT_EQ(rig.buffer->lastAudioIndex(), 30);
}

TEST_F(SampleBufferTest, CountsSkippedNumbersUpToTheLargestSampleNumber) {
  constexpr uint32_t kLargest = 0x7FFFFFFF;  // the largest number a stream can reach
  struct GapCase {
    std::string name;
    uint32_t first, second;  // video numbers, handed on in this order
    uint64_t gaps;
  };
  const GapCase cases[] = {
      {"ThreeSkipped", 5, 9, 3},
      {"UpToTheLargest", 5, kLargest, kLargest - 6},
      {"AfterTheLargest", kLargest, 3, 0},
  };
  for (const GapCase& test : cases) {
    SCOPED_TRACE(test.name);
    BufferRig rig;
    ASSERT_TRUE(rig.ok());
    ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(test.first), 1000, 10)));
    ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(test.second), 2000, 10)));
    ASSERT_TRUE(rig.Feed(WholeSample(AudioIndex(1), 6000, 10)));  // 5 s of stream
    rig.Release();
    rig.AdvanceAndRelease(1000);
    EXPECT_EQ(rig.outlet.deliveryCount(), 2u);
    EXPECT_EQ(rig.buffer->stats().gaps[0], test.gaps);
  }
}

TEST_F(SampleBufferTest, PlaybackStartedByASampleAtTickZeroStaysStarted) {
  BufferRig rig(50);
  ASSERT_TRUE(rig.ok());
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(1), 0, 100)));
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(2), 5000, 100)));
  rig.Release();
  EXPECT_EQ(rig.DeliveredTags(), (std::vector<uint32_t>{VideoIndex(1)}));

  // The sample of tick 0 was the last handed on; playback goes on by the offset fixed then.
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(3), 5040, 100)));
  rig.AdvanceAndRelease(4999);
  EXPECT_EQ(rig.outlet.deliveryCount(), 1u);
  rig.AdvanceAndRelease(1);
  EXPECT_EQ(rig.DeliveredTags(), (std::vector<uint32_t>{VideoIndex(1), VideoIndex(2)}));
  rig.AdvanceAndRelease(40);
  EXPECT_EQ(rig.outlet.deliveryCount(), 3u);
  EXPECT_EQ(rig.notices, 1);
}

TEST_F(SampleBufferTest, DueTestHoldsAcrossTheServerTickWrap) {
  BufferRig rig(0);
  ASSERT_TRUE(rig.ok());
  // Playback starts with server tick 0xFFFFE000 at local tick 0.
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(1), 0xFFFFE000, 40)));
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(2), 0xFFFFE000 + 5000, 40)));
  rig.Release();
  rig.AdvanceAndRelease(5000);
  ASSERT_EQ(rig.outlet.deliveryCount(), 2u);

  // The last tick before the wrap is local 8191: 0xFFFFFFF0 is due at local 8176.
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(3), 0xFFFFFFF0, 40)));
  rig.clock.Set(8175);
  rig.Release();
  EXPECT_EQ(rig.outlet.deliveryCount(), 2u);
  rig.AdvanceAndRelease(1);
  EXPECT_EQ(rig.outlet.deliveryCount(), 3u);

  // Tick 0x10 lies 32 ms after 0xFFFFFFF0, not 4 billion before it: not due yet...
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(4), 0x10, 40)));
  rig.Release();
  rig.AdvanceAndRelease(31);
  EXPECT_EQ(rig.outlet.deliveryCount(), 3u);
  // ...and due 32 ms later.
  rig.AdvanceAndRelease(1);
  EXPECT_EQ(rig.outlet.deliveryCount(), 4u);

  // A late sample from just before the wrap is overdue once the wrap has passed.
  ASSERT_TRUE(rig.Feed(WholeSample(AudioIndex(1), 0xFFFFFFF8, 20)));
  rig.Release();
  EXPECT_EQ(rig.DeliveredTags(), (std::vector<uint32_t>{VideoIndex(1), VideoIndex(2), VideoIndex(3),
                                                        VideoIndex(4), AudioIndex(1)}));
}

// When each sample was handed on: its TypeAndIndex and the local milliseconds since the stream
// began to arrive.
struct HandOn {
  uint32_t tag;
  uint32_t at;
  friend bool operator==(const HandOn&, const HandOn&) = default;
};

std::string Describe(uint32_t typeAndIndex) {
  return std::string(protocol::IsAudioIndex(typeAndIndex) ? "audio " : "video ") +
         std::to_string(protocol::SampleNumberOf(typeAndIndex));
}

// Plays a live stream through a buffer: a video sample every 100 ms from server tick
// `firstTick` and an audio sample 50 ms after each, 15 seconds of them, each arriving the
// moment the server cuts it, with a release pass every 10 ms of local time from `localStart`.
// Every sample must be handed on exactly 5000 ms after it arrived (playback starts when the
// sample 5000 ms after the first arrives, and keeps the server's spacing), in tick order.
void ExpectPlaysAtTheServersPace(uint32_t firstTick, uint32_t localStart) {
  BufferRig rig(localStart);
  ASSERT_TRUE(rig.ok());
  struct Arrival {
    uint32_t at;
    uint32_t tag;
    std::vector<uint8_t> chunk;
  };
  std::vector<Arrival> stream;
  for (uint32_t n = 1; n <= 150; ++n) {
    const uint32_t at = 100 * (n - 1);
    stream.push_back({at, VideoIndex(n), WholeSample(VideoIndex(n), firstTick + at, 60)});
    stream.push_back({at + 50, AudioIndex(n), WholeSample(AudioIndex(n), firstTick + at + 50, 20)});
  }
  std::vector<HandOn> expected;
  for (const Arrival& arrival : stream) expected.push_back({arrival.tag, arrival.at + 5000});

  std::vector<HandOn> actual;
  size_t next = 0;
  for (uint32_t elapsed = 0; elapsed <= 25000; elapsed += 10) {
    rig.clock.Set(localStart + elapsed);
    while (next < stream.size() && stream[next].at <= elapsed) {
      ASSERT_TRUE(rig.Feed(stream[next++].chunk));
    }
    rig.Release();
    const std::vector<Delivery> delivered = rig.outlet.deliveries();
    for (size_t i = actual.size(); i < delivered.size(); ++i) {
      actual.push_back({TagOf(delivered[i].content), elapsed});
    }
  }

  EXPECT_EQ(actual.size(), expected.size()) << "samples handed on";
  size_t wrong = 0;
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    if (actual[i] == expected[i]) continue;
    if (wrong++ == 0) {
      ADD_FAILURE() << "hand-on " << i << " was " << Describe(actual[i].tag) << " at +"
                    << actual[i].at << " ms; expected " << Describe(expected[i].tag) << " at +"
                    << expected[i].at << " ms";
    }
  }
  EXPECT_EQ(wrong, 0u) << "hand-ons out of order or off time";
  EXPECT_EQ(rig.notices, 1);
}

TEST_F(SampleBufferTest, PlaysALiveStreamAtTheServersPace) {
  struct PaceCase {
    std::string name;
    uint32_t firstTick;
    uint32_t localStart;
  };
  const PaceCase cases[] = {
      {"FarFromAnyWrap", 0x10000000, 5000},
      {"LocalTickWraps", 0x10000000, 0xFFFFF000},
  };
  for (const PaceCase& test : cases) {
    SCOPED_TRACE(test.name);
    ExpectPlaysAtTheServersPace(test.firstTick, test.localStart);
  }
}

TEST_F(SampleBufferTest, PlaysALiveStreamAcrossAServerTickWrap) {
  struct WrapCase {
    std::string name;
    uint32_t firstTick;
  };
  const WrapCase cases[] = {
      {"WrapWhileBuffering", 0xFFFFF000},
      {"WrapWhilePlaying", 0xFFFFD000},
      {"SampleOnTheLastTickBeforeTheWrap", 0xFFFFFFFF - 100 * 80},
  };
  for (const WrapCase& test : cases) {
    SCOPED_TRACE(test.name);
    ExpectPlaysAtTheServersPace(test.firstTick, 5000);
  }
}

TEST_F(SampleBufferTest, StoresADuplicateSampleOnce) {
  struct DuplicateCase {
    std::string name;
    Chunks first;
    Chunks second;
    int stored;
  };
  const std::vector<uint8_t> long1 = TaggedContent(VideoIndex(1), 20000);
  const DuplicateCase cases[] = {
      {"WholeSampleTwice",
       {WholeSample(VideoIndex(1), 300, 700)},
       {WholeSample(VideoIndex(1), 300, 700)},
       1},
      {"LongSampleTwice", CutIntoChunks(VideoIndex(1), 300, long1),
       CutIntoChunks(VideoIndex(1), 300, long1), 1},
      {"AudioSampleTwice",
       {WholeSample(AudioIndex(4), 300, 70)},
       {WholeSample(AudioIndex(4), 300, 70)},
       1},
      {"SameTickOtherNumber",
       {WholeSample(VideoIndex(1), 300, 700)},
       {WholeSample(VideoIndex(2), 300, 700)},
       2},
      {"SameNumberOtherStream",
       {WholeSample(VideoIndex(1), 300, 700)},
       {WholeSample(AudioIndex(1), 300, 700)},
       2},
  };
  for (const DuplicateCase& test : cases) {
    SCOPED_TRACE(test.name);
    BufferRig rig;
    ASSERT_TRUE(rig.ok());
    ASSERT_TRUE(rig.FeedAll(test.first));
    ASSERT_TRUE(rig.FeedAll(test.second));
    EXPECT_EQ(rig.table->count(), test.stored);
  }
}

TEST_F(SampleBufferTest, IgnoresSamplesItsStreamHasPassedAndNumbersStreamsApart) {
  struct LateCase {
    std::string name;
    Chunks chunks;
    bool stored;
  };
  const std::vector<uint8_t> long7 = TaggedContent(VideoIndex(7), 20000);
  const LateCase cases[] = {
      {"EarlierVideo", {WholeSample(VideoIndex(7), 1100, 500)}, false},
      {"EarlierLongVideo", CutIntoChunks(VideoIndex(7), 1100, long7), false},
      {"VideoHandedOnAgain", {WholeSample(VideoIndex(8), 1000, 500)}, false},
      {"VideoOfANewServerRun", {WholeSample(VideoIndex(1), 1, 500)}, false},
      {"LaterVideo", {WholeSample(VideoIndex(10), 1200, 500)}, true},
      {"AudioNumberedBelowTheLastVideo", {WholeSample(AudioIndex(7), 1100, 50)}, true},
      {"AudioHandedOnAgain", {WholeSample(AudioIndex(3), 1000, 50)}, false},
      {"EarlierAudio", {WholeSample(AudioIndex(2), 1100, 50)}, false},
  };
  for (const LateCase& test : cases) {
    SCOPED_TRACE(test.name);
    BufferRig rig;
    ASSERT_TRUE(rig.ok());
    // Video 8 and audio 3 are handed on; video 9 stays.
    ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(8), 1000, 500)));
    ASSERT_TRUE(rig.Feed(WholeSample(AudioIndex(3), 1000, 50)));
    ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(9), 6000, 500)));
    rig.Release();
    ASSERT_EQ(rig.DeliveredTags(), (std::vector<uint32_t>{VideoIndex(8), AudioIndex(3)}));

    ASSERT_TRUE(rig.FeedAll(test.chunks));
    EXPECT_EQ(rig.table->count(), test.stored ? 2 : 1);
  }
}

TEST_F(SampleBufferTest, ReassemblesALongSampleFromItsChunksInAnyOrder) {
  struct OrderCase {
    std::string name;
    size_t length;
    std::vector<int> order;  // chunk numbers, in the order they arrive
  };
  const OrderCase cases[] = {
      {"ThreeOneTwo", 20000, {3, 1, 2}},
      {"InOrder", 20000, {1, 2, 3}},
      {"TwoThreeOne", 20000, {2, 3, 1}},
      {"ChunksArrivingTwice", 20000, {3, 3, 1, 1, 2}},
      {"OneByteMoreThanAChunk", ChunkPayloadMax + 1, {2, 1}},
      {"TwoFullChunks", 2 * ChunkPayloadMax, {2, 1}},
      {"LargestSampleBackwards", protocol::MaxSampleSize, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const OrderCase& test : cases) {
    SCOPED_TRACE(test.name);
    BufferRig rig;
    ASSERT_TRUE(rig.ok());
    const std::vector<uint8_t> content = TaggedContent(AudioIndex(5), test.length);
    const Chunks chunks = CutIntoChunks(AudioIndex(5), 2000, content);
    // The sample is stored when the last of its chunks arrives, not before.
    for (size_t i = 0; i < test.order.size(); ++i) {
      ASSERT_TRUE(rig.Feed(chunks.at(static_cast<size_t>(test.order[i] - 1))));
      EXPECT_EQ(rig.table->count(), i + 1 == test.order.size() ? 1 : 0) << "after chunk " << i;
    }
    // Hand it on to see its bytes.
    ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(1), 7000, 10)));
    rig.Release();
    const std::vector<Delivery> delivered = rig.outlet.deliveries();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].typeAndFlags, kAudioFlags);
    EXPECT_TRUE(delivered[0].content == content) << "the bytes are not those of the sample";
  }
}

TEST_F(SampleBufferTest, IgnoresChunksNoServerSends) {
  auto header = [](uint8_t number, uint32_t remaining) {
    SampleChunk chunk;
    chunk.ChunkNumber = number;
    chunk.TypeAndFlags = kVideoFlags;
    chunk.TypeAndIndex = VideoIndex(3);
    chunk.StartTickCount = 4000;
    chunk.RemainingLength = remaining;
    return chunk;
  };
  struct MalformedCase {
    std::string name;
    Chunks chunks;
  };
  const MalformedCase cases[] = {
      {"ChunkNumberZero", {ChunkFromHeader(header(0, 500))}},
      {"ChunkNumberZeroOfALongSample", {ChunkFromHeader(header(0, 20000))}},
      {"ChunkNumberTwelve", {ChunkFromHeader(header(12, 100))}},
      {"ChunkNumber255", {ChunkFromHeader(header(255, 20000))}},
      {"FirstChunkOfATooLongSample", {ChunkFromHeader(header(1, protocol::MaxSampleSize + 1))}},
      {"LastChunkOfATooLongSample", {ChunkFromHeader(header(11, ChunkPayloadMax + 1))}},
      {"RemainingLengthAtItsLargest", {ChunkFromHeader(header(1, 0xFFFFFFFF))}},
      {"RemainingLengthAtItsLargestLater", {ChunkFromHeader(header(5, 0xFFFFFFFF))}},
      // Chunk 2 of a 9400-byte sample starts the record; then pieces whose bytes would end
      // beyond those 9400.
      {"ChunkBeyondAShortSample",
       {ChunkFromHeader(header(2, 13)), ChunkFromHeader(header(11, ChunkPayloadMax))}},
      {"FullChunkBeyondAShortSample",
       {ChunkFromHeader(header(2, 13)), ChunkFromHeader(header(2, 20000 - ChunkPayloadMax))}},
  };
  for (const MalformedCase& test : cases) {
    SCOPED_TRACE(test.name);
    BufferRig rig;
    ASSERT_TRUE(rig.ok());
    ASSERT_TRUE(rig.FeedAll(test.chunks));
    EXPECT_EQ(rig.table->count(), 0);
  }

  // Nor does a chunk that disagrees with the total recorded for its sample spoil the sample:
  // the true chunks still make it whole, with its own bytes.
  BufferRig rig;
  ASSERT_TRUE(rig.ok());
  const std::vector<uint8_t> content = TaggedContent(VideoIndex(3), 20000);
  const Chunks chunks = CutIntoChunks(VideoIndex(3), 4000, content);
  ASSERT_TRUE(rig.Feed(chunks[0]));
  ASSERT_TRUE(rig.Feed(ChunkFromHeader(header(3, 5000))));  // would end at 23774
  ASSERT_TRUE(rig.Feed(ChunkFromHeader(header(12, 1))));
  ASSERT_TRUE(rig.Feed(chunks[1]));
  EXPECT_EQ(rig.table->count(), 0);
  ASSERT_TRUE(rig.Feed(chunks[2]));
  EXPECT_EQ(rig.table->count(), 1);
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(4), 9000, 10)));
  rig.Release();
  const std::vector<Delivery> delivered = rig.outlet.deliveries();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(delivered[0].content == content);
}

TEST_F(SampleBufferTest, AChunkThatTellsAnotherLengthDoesNotCountForTheSample) {
  // Chunks 3 and 1 of a 20000-byte sample are in; a chunk numbered 2 that tells another total
  // length arrives before the true chunk 2. Were it counted, a short one would complete the
  // sample with most of its middle piece never written.
  struct OtherLengthCase {
    std::string name;
    uint32_t remaining;  // of the stray chunk 2
  };
  const OtherLengthCase cases[] = {
      {"ShortPiece", 117},                  // tells 9504 bytes
      {"FullPieceOfALongerSample", 30000},  // tells 39387 bytes
      {"FullPieceOfAShorterSample", 9388},  // tells 18775 bytes
  };
  for (const OtherLengthCase& test : cases) {
    SCOPED_TRACE(test.name);
    BufferRig rig;
    ASSERT_TRUE(rig.ok());
    const std::vector<uint8_t> content = TaggedContent(VideoIndex(3), 20000);
    const Chunks chunks = CutIntoChunks(VideoIndex(3), 4000, content);
    SampleChunk stray;
    stray.ChunkNumber = 2;
    stray.TypeAndFlags = kVideoFlags;
    stray.TypeAndIndex = VideoIndex(3);
    stray.StartTickCount = 4000;
    stray.RemainingLength = test.remaining;
    ASSERT_TRUE(rig.Feed(chunks[2]));
    ASSERT_TRUE(rig.Feed(chunks[0]));
    ASSERT_TRUE(rig.Feed(ChunkFromHeader(stray)));
    EXPECT_EQ(rig.table->count(), 0) << "the sample was stored without its true middle piece";
    ASSERT_TRUE(rig.Feed(chunks[1]));
    ASSERT_EQ(rig.table->count(), 1);
    ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(4), 9000, 10)));
    rig.Release();
    const std::vector<Delivery> delivered = rig.outlet.deliveries();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(delivered[0].content == content) << "the bytes are not those of the sample";
  }
}

TEST_F(SampleBufferTest, MalformedChunksLeaveNoRecordThatBlocksTheTrueSample) {
  // A record made from a malformed first chunk would claim the wrong total, and the true
  // sample's chunks would then never complete it.
  struct FirstCase {
    std::string name;
    uint8_t chunkNumber;
    uint32_t remaining;
  };
  const FirstCase cases[] = {
      {"ClaimsTooLongASample", 1, protocol::MaxSampleSize + 1},
      {"ClaimsChunkNumberTwelve", 12, 100},
      {"ClaimsChunkNumberZero", 0, 30000},
  };
  for (const FirstCase& test : cases) {
    SCOPED_TRACE(test.name);
    BufferRig rig;
    ASSERT_TRUE(rig.ok());
    SampleChunk bad;
    bad.ChunkNumber = test.chunkNumber;
    bad.TypeAndFlags = kVideoFlags;
    bad.TypeAndIndex = VideoIndex(2);
    bad.StartTickCount = 700;
    bad.RemainingLength = test.remaining;
    ASSERT_TRUE(rig.Feed(ChunkFromHeader(bad)));
    const std::vector<uint8_t> content = TaggedContent(VideoIndex(2), 20000);
    ASSERT_TRUE(rig.FeedAll(CutIntoChunks(VideoIndex(2), 700, content)));
    EXPECT_EQ(rig.table->count(), 1);
  }
}

TEST_F(SampleBufferTest, DropsPartialSamplesItsStreamHasPassedAndKeepsTheOthers) {
  BufferRig rig;
  ASSERT_TRUE(rig.ok());
  const Chunks video5 = CutIntoChunks(VideoIndex(5), 500, TaggedContent(VideoIndex(5), 20000));
  // Two chunks, 9388 bytes: its record is far smaller than video 5's.
  const Chunks video8 =
      CutIntoChunks(VideoIndex(8), 6500, TaggedContent(VideoIndex(8), ChunkPayloadMax + 1));
  const Chunks video9 = CutIntoChunks(VideoIndex(9), 7000, TaggedContent(VideoIndex(9), 20000));
  const Chunks audio2 = CutIntoChunks(AudioIndex(2), 600, TaggedContent(AudioIndex(2), 20000));
  ASSERT_TRUE(rig.Feed(video5[0]));
  ASSERT_TRUE(rig.Feed(video9[0]));
  ASSERT_TRUE(rig.Feed(audio2[0]));
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(6), 1000, 300)));
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(7), 6000, 300)));
  rig.Release();
  ASSERT_EQ(rig.DeliveredTags(), (std::vector<uint32_t>{VideoIndex(6)}));

  // A chunk of a long video sample after video 6 went: video 5's 20000 bytes are given back
  // at once, not when the buffer goes, and its late chunks make nothing.
  const size_t inUse = HeapInUse();
  ASSERT_TRUE(rig.Feed(video8[0]));
  EXPECT_GE(inUse, HeapInUse() + 10000);
  ASSERT_TRUE(rig.Feed(video5[1]));
  ASSERT_TRUE(rig.Feed(video5[2]));
  EXPECT_EQ(rig.table->count(), 1);

  // Later video samples and the audio stream keep their records.
  ASSERT_TRUE(rig.Feed(video9[1]));
  ASSERT_TRUE(rig.Feed(video9[2]));
  EXPECT_EQ(rig.table->count(), 2);
  ASSERT_TRUE(rig.Feed(audio2[1]));
  ASSERT_TRUE(rig.Feed(audio2[2]));
  EXPECT_EQ(rig.table->count(), 3);
  ASSERT_TRUE(rig.Feed(video8[1]));
  EXPECT_EQ(rig.table->count(), 4);
}

// Relays are taken from any sender, so chunks of samples far ahead of the stream can come from
// anyone, each wanting a partial sample of up to 103257 bytes that playback would never pass.
TEST_F(SampleBufferTest, PartialSamplesFarAheadCannotCrowdOutTheStreamOrGrowWithoutEnd) {
  BufferRig rig;
  ASSERT_TRUE(rig.ok());
  constexpr uint32_t kForged = 1000;
  const size_t before = HeapInUse();
  for (uint32_t i = 0; i < kForged; ++i) {
    const uint32_t index = VideoIndex(1'000'000 + i);
    const Chunks chunks = CutIntoChunks(index, 100, TaggedContent(index, protocol::MaxSampleSize));
    ASSERT_TRUE(rig.Feed(chunks[1]));
  }
  // A stream keeps at most a bounded number of them: far less than the thousand sent.
  EXPECT_LT(HeapInUse(), before + 200 * (protocol::MaxSampleSize + 64));
  EXPECT_GT(rig.buffer->stats().crowdedOut.load(), 0u);

  // The stream's own long samples still come together, in any order, and are stored.
  for (uint32_t number : {5u, 6u}) {
    const Chunks chunks =
        CutIntoChunks(VideoIndex(number), 200 + number, TaggedContent(VideoIndex(number), 20000));
    ASSERT_TRUE(rig.Feed(chunks[2]));
    ASSERT_TRUE(rig.Feed(chunks[0]));
    ASSERT_TRUE(rig.Feed(chunks[1]));
  }
  EXPECT_EQ(rig.table->count(), 2);
}

TEST_F(SampleBufferTest, WithTooManyPartialSamplesTheOneFurthestAheadIsGivenUp) {
  BufferRig rig;
  ASSERT_TRUE(rig.ok());
  // The first chunks of many long samples, 10 upward, whose other chunks are late.
  std::vector<Chunks> waiting;
  for (uint32_t number = 10; number < 10 + 200; ++number) {
    waiting.push_back(
        CutIntoChunks(VideoIndex(number), number, TaggedContent(VideoIndex(number), 20000)));
    ASSERT_TRUE(rig.Feed(waiting.back()[0]));
  }
  // The lowest numbers, nearest playback, were kept; the rest were given up.
  ASSERT_TRUE(rig.Feed(waiting[0][1]));
  ASSERT_TRUE(rig.Feed(waiting[0][2]));
  EXPECT_EQ(rig.table->count(), 1);
  ASSERT_TRUE(rig.Feed(waiting[199][1]));
  ASSERT_TRUE(rig.Feed(waiting[199][2]));
  EXPECT_EQ(rig.table->count(), 1) << "sample 209 lost its first chunk when it was given up";
  // Once the stream has room again, a sample given up earlier can still come whole.
  ASSERT_TRUE(rig.FeedAll(waiting[199]));
  EXPECT_EQ(rig.table->count(), 2);
}

TEST_F(SampleBufferTest, SamplesDueWhileNotRunningLeaveWithoutBeingDelivered) {
  BufferRig rig(0);
  ASSERT_TRUE(rig.ok());
  for (uint32_t n = 1; n <= 5; ++n) {
    ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(n), 1000 * n, 100)));
  }
  ASSERT_TRUE(rig.Feed(WholeSample(AudioIndex(1), 1500, 100)));
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(6), 7000, 100)));
  rig.outlet.SetRunning(false);  // paused

  rig.Release();                // starts: video 1 is due
  rig.AdvanceAndRelease(1000);  // audio 1 and video 2 are due
  EXPECT_EQ(rig.outlet.deliveryCount(), 0u);
  EXPECT_EQ(rig.table->count(), 4);
  EXPECT_EQ(rig.notices, 1);
  EXPECT_EQ(rig.buffer->lastVideoIndex(), 2);
  EXPECT_EQ(rig.buffer->lastAudioIndex(), 1);

  // Running again: delivery resumes with the samples due from then on.
  rig.outlet.SetRunning(true);
  rig.AdvanceAndRelease(1000);
  EXPECT_EQ(rig.DeliveredTags(), (std::vector<uint32_t>{VideoIndex(3)}));
  rig.AdvanceAndRelease(2000);
  EXPECT_EQ(rig.DeliveredTags(),
            (std::vector<uint32_t>{VideoIndex(3), VideoIndex(4), VideoIndex(5)}));
  // A dropped sample counts as handed on: it does not come back.
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(2), 2000, 100)));
  EXPECT_EQ(rig.table->count(), 1);
  EXPECT_EQ(rig.outlet.unlockedCalls(), 0);
}

TEST_F(SampleBufferTest, GivesTheNoticeOnceAndKeepsTheOffsetWhenDataResumes) {
  BufferRig rig(0);
  ASSERT_TRUE(rig.ok());
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(1), 1000, 100)));
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(2), 6000, 100)));
  rig.Release();
  rig.AdvanceAndRelease(5000);
  ASSERT_EQ(rig.outlet.deliveryCount(), 2u);
  EXPECT_EQ(rig.table->count(), 0);

  // The buffer runs dry; an empty table hands nothing on.
  rig.AdvanceAndRelease(10000);  // local 15000 is server 16000
  EXPECT_EQ(rig.outlet.deliveryCount(), 2u);

  // Data resumes spanning five seconds again: no second notice, no new offset.
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(3), 20000, 100)));
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(4), 25000, 100)));
  rig.Release();
  EXPECT_EQ(rig.outlet.deliveryCount(), 2u);
  EXPECT_EQ(rig.notices, 1);
  // A sample whose time has passed goes at once.
  ASSERT_TRUE(rig.Feed(WholeSample(AudioIndex(1), 15500, 10)));
  rig.Release();
  EXPECT_EQ(rig.outlet.deliveryCount(), 3u);
  rig.AdvanceAndRelease(3999);
  EXPECT_EQ(rig.outlet.deliveryCount(), 3u);
  rig.AdvanceAndRelease(1);
  EXPECT_EQ(rig.DeliveredTags(),
            (std::vector<uint32_t>{VideoIndex(1), VideoIndex(2), AudioIndex(1), VideoIndex(3)}));
  EXPECT_EQ(rig.notices, 1);

  // Without anyone to notify, playback starts all the same.
  BufferRig quiet(0, /*withNotice=*/false);
  ASSERT_TRUE(quiet.ok());
  ASSERT_TRUE(quiet.Feed(WholeSample(VideoIndex(1), 1000, 100)));
  ASSERT_TRUE(quiet.Feed(WholeSample(VideoIndex(2), 6000, 100)));
  quiet.Release();
  EXPECT_TRUE(quiet.buffer->playing());
  EXPECT_EQ(quiet.outlet.deliveryCount(), 1u);
}

TEST_F(SampleBufferTest, ReportsARefusedSampleAndKeepsItsChunksForAResend) {
  BufferRig rig;
  ASSERT_TRUE(rig.ok());
  const std::vector<uint8_t> content = TaggedContent(VideoIndex(2), 20000);
  const Chunks chunks = CutIntoChunks(VideoIndex(2), 3000, content);
  {
    testing::TableWriteBlocker fullDisk(rig.table->path());
    ASSERT_TRUE(fullDisk.blocking());
    EXPECT_FALSE(rig.Feed(WholeSample(VideoIndex(1), 2000, 500)));
    EXPECT_TRUE(rig.Feed(chunks[0]));
    EXPECT_TRUE(rig.Feed(chunks[1]));
    EXPECT_FALSE(rig.Feed(chunks[2]));
    EXPECT_EQ(rig.table->count(), 0);
  }
  // Once the table takes samples again, one resent chunk completes the sample kept so far.
  ASSERT_TRUE(rig.Feed(chunks[0]));
  EXPECT_EQ(rig.table->count(), 1);
  ASSERT_TRUE(rig.Feed(WholeSample(VideoIndex(3), 8000, 10)));
  rig.Release();
  const std::vector<Delivery> delivered = rig.outlet.deliveries();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(delivered[0].content == content);
}

}  // namespace
}  // namespace velmora::client
