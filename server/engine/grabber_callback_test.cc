/*
 * Tests the grabber callback in two ways: which interfaces QueryInterface hands out and how each
 * answer moves the reference count, and whether samples pushed through fake grabbers reach a
 * channel's slot as chunks marked by the callback's tag. Samples pushed before the pair has a
 * channel leave the slot empty.
 */
#include "server/engine/grabber_callback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/media/media_sample.h"
#include "platform/media/sample_grabber.h"
#include "platform/media/testing/fake_sample_grabber.h"
#include "server/capture/grabber_pair.h"
#include "server/engine/testing/channel_harness.h"

namespace velmora::server {
namespace {

using testing::ChannelHarness;
using testing::ChunkInSlot;

// One QueryInterface probe: the interface asked for and the result it must give.
struct InterfaceCase {
  std::string name;
  IID iid;
  HRESULT result;
};

TEST(GrabberCallbackTest, HandsOutItselfForItsTwoInterfacesOnly) {
  GrabberPair pair;
  GrabberCallback* callback = new GrabberCallback(&pair, 'V');
  // The count starts at 0, so the creator's AddRef yields 1.
  EXPECT_EQ(callback->AddRef(), 1u);  // the creator's reference
  const InterfaceCase cases[] = {
      {"IUnknown", IID_IUnknown, S_OK},
      {"ISampleGrabberCB", IID_ISampleGrabberCB, S_OK},
      {"IMediaSample", IID_IMediaSample, E_NOINTERFACE},
      {"ISampleGrabber", IID_ISampleGrabber, E_NOINTERFACE},
      {"Unknown", MakeGuid("01234567-89AB-CDEF-0123-456789ABCDEF"), E_NOINTERFACE},
  };
  for (const InterfaceCase& test : cases) {
    SCOPED_TRACE(test.name);
    // The out pointer starts non-null, so the test can see that a refusal clears it.
    int junk = 0;
    void* object = &junk;
    EXPECT_EQ(callback->QueryInterface(test.iid, &object), test.result);
    if (test.result == S_OK) {
      EXPECT_EQ(object, static_cast<ISampleGrabberCB*>(callback));
      // One reference from the creator and one from QueryInterface make this AddRef give 3; the
      // two Releases bring the count back to 1 for the next case.
      EXPECT_EQ(callback->AddRef(), 3u) << "the interface handed out holds a reference";
      EXPECT_EQ(callback->Release(), 2u);
      EXPECT_EQ(callback->Release(), 1u);
    } else {
      EXPECT_EQ(object, nullptr);
      // With only the creator's reference held, AddRef gives 2.
      EXPECT_EQ(callback->AddRef(), 2u) << "a refusal takes no reference";
      EXPECT_EQ(callback->Release(), 1u);
    }
  }
  // The last release deletes the object (a sanitizer build reports it if it does not).
  EXPECT_EQ(callback->Release(), 0u);
}

TEST(GrabberCallbackTest, SamplesReachTheChannelWithTheCallbacksTag) {
  ChannelHarness harness(1, 1);
  ASSERT_TRUE(harness.started());
  GrabberPair pair;  // no channel yet
  ComPtr<FakeSampleGrabber> videoGrabber = FakeSampleGrabber::Create();
  ComPtr<FakeSampleGrabber> audioGrabber = FakeSampleGrabber::Create();
  ASSERT_TRUE(videoGrabber && audioGrabber);
  // Both callbacks share one pair, so setting the pair's channel later reaches both of them.
  GrabberCallback* video = new GrabberCallback(&pair, 'V');
  GrabberCallback* audio = new GrabberCallback(&pair, 'A');
  video->AddRef();
  audio->AddRef();
  EXPECT_EQ(video->tag(), 'V');
  EXPECT_EQ(audio->tag(), 'A');
  ASSERT_EQ(videoGrabber->SetCallback(video, 0), S_OK);
  ASSERT_EQ(audioGrabber->SetCallback(audio, 0), S_OK);

  const std::vector<uint8_t> videoBytes = testing::SampleBytes(300, 1);
  const std::vector<uint8_t> audioBytes = testing::SampleBytes(40, 2);
  ComPtr<BufferMediaSample> videoSample = testing::MakeSample(videoBytes, {true, false, false});
  ComPtr<BufferMediaSample> audioSample = testing::MakeSample(audioBytes);
  ASSERT_TRUE(videoSample && audioSample);

  // Without a channel every sample is dropped, and none takes a number.
  EXPECT_EQ(videoGrabber->Push(videoSample.Get(), 1.5), S_OK);
  EXPECT_EQ(audioGrabber->Push(audioSample.Get(), 1.5), S_OK);
  EXPECT_TRUE(harness.SnapshotOf(0).content.empty());

  // Audio is pushed first here, so its chunk comes first in the slot.
  pair.channel = &harness.channel();
  EXPECT_EQ(audioGrabber->Push(audioSample.Get(), 2.0), S_OK);
  EXPECT_EQ(videoGrabber->Push(videoSample.Get(), 2.0), S_OK);
  // BufferCB is not used: it answers S_OK and adds nothing.
  uint8_t buffer[8] = {};
  EXPECT_EQ(video->BufferCB(2.0, buffer, sizeof buffer), S_OK);
  EXPECT_EQ(audio->BufferCB(2.0, nullptr, 0), S_OK);

  std::optional<std::vector<ChunkInSlot>> chunks = testing::ChunksOf(harness.SnapshotOf(0).content);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 2u);
  // Each stream counts its own samples, and the dropped pushes took no number, so both chunks
  // carry number 1; the audio index also has its top bit set.
  EXPECT_EQ((*chunks)[0].header.TypeAndFlags, 0x02);
  EXPECT_EQ((*chunks)[0].header.TypeAndIndex, 0x80000001u);
  EXPECT_EQ((*chunks)[0].payload, audioBytes);
  EXPECT_EQ((*chunks)[1].header.TypeAndFlags, 0x11);
  EXPECT_EQ((*chunks)[1].header.TypeAndIndex, 1u);
  EXPECT_EQ((*chunks)[1].payload, videoBytes);

  pair.channel = nullptr;  // the harness owns the channel
  // Once the grabbers' callbacks are cleared, only the creator's reference remains, so each
  // Release returns 0 and deletes its object.
  ASSERT_EQ(videoGrabber->SetCallback(nullptr, 0), S_OK);
  ASSERT_EQ(audioGrabber->SetCallback(nullptr, 0), S_OK);
  EXPECT_EQ(video->Release(), 0u);
  EXPECT_EQ(audio->Release(), 0u);
}

}  // namespace
}  // namespace velmora::server
