// The grabber pair's life: creation needs both grabbers, destruction takes the channel with it.
#include "server/capture/grabber_pair.h"

#include <arpa/inet.h>

#include <filesystem>

#include "gtest/gtest.h"
#include "platform/media/media_guids.h"
#include "platform/media/testing/fake_sample_grabber.h"
#include "server/engine/broadcast_channel.h"
#include "server/engine/grabber_callback.h"

namespace velmora::server {
namespace {

TEST(GrabberPairTest, CreationFailsCleanlyWithoutGrabbers) {
  // No sample grabber class is registered in this test program: the pair cannot be complete,
  // and nothing may be left allocated (the sanitizer build checks).
  EXPECT_EQ(CreateGrabberPair(), nullptr);
  DestroyGrabberPair(nullptr);
}

TEST(GrabberPairTest, OpeningStoresAStartedChannelAndDestructionClosesIt) {
  auto* pair = new GrabberPair();
  pair->videoCallback = new GrabberCallback(pair, 'V');
  pair->videoCallback->AddRef();
  ComPtr<FakeSampleGrabber> grabber = FakeSampleGrabber::Create();
  AM_MEDIA_TYPE video = {};
  video.majortype = MEDIATYPE_Video;
  ASSERT_TRUE(SUCCEEDED(grabber->SetConnectedMediaType(&video)));
  pair->videoGrabberControl = grabber.Detach();

  OpenBroadcastChannel(pair, "127.0.0.1", 0, 40, 4);
  ASSERT_NE(pair->channel, nullptr);
  EXPECT_TRUE(IsStarted(*pair->channel));
  const std::string tableFile = pair->channel->clients->path();
  EXPECT_TRUE(std::filesystem::exists(tableFile));

  DestroyGrabberPair(pair);
  EXPECT_FALSE(std::filesystem::exists(tableFile));
}

TEST(GrabberPairTest, OpeningWithoutAConnectedStreamLeavesTheFieldAlone) {
  GrabberPair pair;
  ComPtr<FakeSampleGrabber> unconnected = FakeSampleGrabber::Create();
  pair.videoGrabberControl = unconnected.Get();
  auto* marker = reinterpret_cast<BroadcastChannel*>(&pair);  // never dereferenced
  pair.channel = marker;
  OpenBroadcastChannel(&pair, "127.0.0.1", 0, 40, 4);
  EXPECT_EQ(pair.channel, marker);
  pair.channel = nullptr;
  pair.videoGrabberControl = nullptr;
}

}  // namespace
}  // namespace velmora::server
