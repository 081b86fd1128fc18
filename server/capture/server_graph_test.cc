// The server's file graph built and started with the real media layer and media files made at
// test time: streams reach the grabbers of their major type, the main window is sized around the
// video and the seek bar, the channel opens on the settings' address and port, and the graph
// runs and feeds the channel.
#include "server/capture/server_graph.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/gst/audio_renderer.h"
#include "platform/media/gst/media_layer.h"
#include "platform/media/gst/testing/media_files.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_subtype.h"
#include "platform/net/testing/loopback.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "platform/ui/testing/fake_window.h"
#include "server/capture/server_settings.h"
#include "server/engine/broadcast_channel.h"

namespace velmora::server {
namespace {

using ui::testing::FakeWindow;

// A free UDP port on the loopback address, for the channel to bind.
std::string FreePort() {
  // Binds a loopback socket only to learn a free port number; the socket closes when this returns,
  // leaving the number free for the channel to bind.
  auto socket = net::testing::BoundLoopbackSocket();
  const auto address = socket->LocalAddress();
  return std::to_string(ntohs(address->port));
}

class ServerGraphTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite: the media layer is started before any graph is built, and audio
  // output is silenced so rendered audio streams play without sound.
  static void SetUpTestSuite() {
    ASSERT_EQ(StartMediaLayer(), S_OK);
    UseSilentAudioOutput(true);
  }

  void SetUp() override {
    // Each test gets a fresh pair through the process-wide accessor, which BuildFileGraph and
    // StartGraph read.
    TheGrabberPair() = CreateGrabberPair();
    ASSERT_NE(TheGrabberPair(), nullptr);
    ServerSettings& settings = TheServerSettings();
    settings.bindAddress = "127.0.0.1";
    settings.port = FreePort();
    settings.clientsPerRoute = 40;
    settings.routes = 4;
  }

  // Releases the controls first, then the graph and builder directly rather than through
  // ResetGraph (which would create new ones), and finally the pair, which takes any open channel
  // with it.
  void TearDown() override {
    ReleaseGraphControls();
    ServerGraph& handles = TheServerGraph();
    if (handles.graph != nullptr) handles.graph->Release();
    handles.graph = nullptr;
    if (handles.builder != nullptr) handles.builder->Release();
    handles.builder = nullptr;
    DestroyGrabberPair(TheGrabberPair());
    TheGrabberPair() = nullptr;
  }

  std::string Make(testing::MediaKind kind) {
    // An empty path means the file could not be made; the failure is recorded, but the path is
    // still returned so that BuildFileGraph fails on it.
    const std::string path = testing::MakeMediaFile(kind, tmp_.path(), 2);
    EXPECT_FALSE(path.empty());
    return path;
  }

  static GUID ConnectedSubtype(ISampleGrabber* grabber, GUID* major) {
    AM_MEDIA_TYPE type = {};
    *major = GUID{};
    // Both outputs are zero GUIDs when the grabber is not connected.
    if (FAILED(grabber->GetConnectedMediaType(&type))) return GUID{};
    *major = type.majortype;
    const GUID subtype = type.subtype;
    FreeMediaType(type);
    return subtype;
  }

  // Waits until the channel has packed `count` samples (the graph feeds it from its threads).
  static bool WaitForSamples(const BroadcastChannel& channel, uint64_t count) {
    // Polls every 10 ms for up to 30 s; samplesAdded grows on the graph's streaming threads as
    // AddSample packs each kept sample.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (channel.stats.samplesAdded.load() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  os::testing::ScopedTmpdir tmp_;
};

TEST_F(ServerGraphTest, FileStreamsPassTheirGrabbersAndTheWindowFitsTheVideoAndSeekBar) {
  ASSERT_TRUE(BuildFileGraph(Make(testing::MediaKind::kH264AacMp4).c_str()));
  GrabberPair* pair = TheGrabberPair();
  GUID major;
  // The file's H.264 and AAC streams land on the video and audio grabbers respectively, each with
  // its matching major type.
  EXPECT_EQ(ConnectedSubtype(pair->videoGrabberControl, &major),
            MediaSubtypeFromFourcc(MakeFourcc('H', '2', '6', '4')));
  EXPECT_EQ(major, MEDIATYPE_Video);
  EXPECT_EQ(ConnectedSubtype(pair->audioGrabberControl, &major),
            MediaSubtypeFromWaveFormatTag(0x00FF));
  EXPECT_EQ(major, MEDIATYPE_Audio);

  // A frame 8 wide and 30 high around the client area.
  FakeWindow main(7, 8, 30, {100, 50, 400, 350});
  // Handle 8 with no frame; StartGraph places it below the video, at the video's width.
  FakeWindow seekBar(8, 0, 0, {0, 0, 100, 25});
  // Worked through StartGraph: the 320 by 240 video plus the 8 by 30 frame and the 25-high seek
  // bar give a 328 by 295 window, so its client area becomes 320 by 265.
  StartGraph(&main, &seekBar);
  ServerGraph& handles = TheServerGraph();
  ASSERT_NE(handles.control, nullptr);
  EXPECT_EQ(main.GetClientRect().width(), 320);
  EXPECT_EQ(main.GetClientRect().height(), 240 + 25);
  EXPECT_EQ(main.GetWindowRect().left, 100);  // not moved
  EXPECT_EQ(main.lastFlags(), ui::SWP_NOMOVE | ui::SWP_NOZORDER);
  const ui::Rect bar = seekBar.GetWindowRect();
  EXPECT_EQ(bar.left, 0);
  EXPECT_EQ(bar.top, 240);
  EXPECT_EQ(bar.width(), 320);
  EXPECT_EQ(bar.height(), 25);
  OAHWND owner = 0;
  EXPECT_EQ(handles.videoWindow->get_Owner(&owner), S_OK);
  // The video window is owned by handle 7, the main window's, and drains its messages to the same
  // handle.
  EXPECT_EQ(owner, 7u);
  LONG style = 0;
  EXPECT_EQ(handles.videoWindow->get_WindowStyle(&style), S_OK);
  EXPECT_EQ(style, WS_CHILD);
  OAHWND drain = 0;
  EXPECT_EQ(handles.videoWindow->get_MessageDrain(&drain), S_OK);
  EXPECT_EQ(drain, 7u);

  ASSERT_NE(pair->channel, nullptr);
  // Twenty packed samples show that the running graph feeds the channel from its threads.
  EXPECT_TRUE(WaitForSamples(*pair->channel, 20));
  OAFilterState state = 0;
  EXPECT_EQ(handles.control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
}

TEST_F(ServerGraphTest, AVideoOnlyFileStillOpensTheChannel) {
  ASSERT_TRUE(BuildFileGraph(Make(testing::MediaKind::kH264OnlyMp4).c_str()));
  AM_MEDIA_TYPE audio = {};
  // The audio grabber stays unconnected, yet StartGraph still opens the channel, because the video
  // stream alone is enough.
  EXPECT_TRUE(FAILED(TheGrabberPair()->audioGrabberControl->GetConnectedMediaType(&audio)));
  // Null windows take the headless path, with no sizing and no embedding.
  StartGraph(nullptr, nullptr);
  ASSERT_NE(TheGrabberPair()->channel, nullptr);
  EXPECT_TRUE(WaitForSamples(*TheGrabberPair()->channel, 10));
}

TEST_F(ServerGraphTest, AnAudioOnlyFileGivesTheEmptyVideoAreaAndNoOwner) {
  ASSERT_TRUE(BuildFileGraph(Make(testing::MediaKind::kVorbisOnlyOgg).c_str()));
  FakeWindow main(9, 8, 30, {0, 0, 100, 100});
  StartGraph(&main, nullptr);
  // With no video the client area takes the fixed no-video size, and with no seek bar nothing is
  // added below it.
  EXPECT_EQ(main.GetClientRect().width(), kNoVideoWidth);
  EXPECT_EQ(main.GetClientRect().height(), kNoVideoHeight);
  ASSERT_NE(TheGrabberPair()->channel, nullptr);
  EXPECT_TRUE(WaitForSamples(*TheGrabberPair()->channel, 10));
}

TEST_F(ServerGraphTest, APortBeyondSixteenBitsOpensNoChannelButTheGraphRuns) {
  // Read as 99999, beyond 16 bits, so StartGraph must skip the channel while still running the
  // graph for its video stream.
  TheServerSettings().port = "99999";
  ASSERT_TRUE(BuildFileGraph(Make(testing::MediaKind::kH264OnlyMp4).c_str()));
  StartGraph(nullptr, nullptr);
  EXPECT_EQ(TheGrabberPair()->channel, nullptr);
  ASSERT_NE(TheServerGraph().control, nullptr);
  OAFilterState state = 0;
  TheServerGraph().control->GetState(0, &state);
  EXPECT_EQ(state, State_Running);
}

TEST_F(ServerGraphTest, FilesThatCannotBePlayedFailTheBuild) {
  EXPECT_FALSE(BuildFileGraph((tmp_.path() + "/missing.mp4").c_str()));
  const std::string garbage = tmp_.path() + "/garbage.mp4";
  FILE* file = std::fopen(garbage.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // Writes 4096 bytes of a pattern computed from each index, so the file exists but the render
  // must reject it.
  for (int i = 0; i < 4096; ++i) std::fputc((i * 7919) & 0xFF, file);
  std::fclose(file);
  EXPECT_FALSE(BuildFileGraph(garbage.c_str()));
  // The builder and graph were made anew for each attempt and are still there.
  EXPECT_NE(TheServerGraph().builder, nullptr);
  EXPECT_NE(TheServerGraph().graph, nullptr);
}

TEST_F(ServerGraphTest, ReleasingTheControlsClearsEveryHandle) {
  ASSERT_TRUE(BuildFileGraph(Make(testing::MediaKind::kH264OnlyMp4).c_str()));
  StartGraph(nullptr, nullptr);
  // Called after StartGraph obtained all four controls; each handle must come back null.
  ReleaseGraphControls();
  const ServerGraph& handles = TheServerGraph();
  EXPECT_EQ(handles.control, nullptr);
  EXPECT_EQ(handles.seeking, nullptr);
  EXPECT_EQ(handles.videoWindow, nullptr);
  EXPECT_EQ(handles.basicAudio, nullptr);
}

}  // namespace
}  // namespace velmora::server
