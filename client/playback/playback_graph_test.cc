// The client's player with the real media layer against a stand-in server on 127.0.0.1 that
// announces real media types (encoded at test time): how the server's name is taken, which
// ports open, how the main window is fitted and the video attached, the volume and full-screen
// commands, and the order in which the player lets go of the video and the channel.
#include "client/playback/playback_graph.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/filter_graph.h"
#include "platform/media/gst/audio_renderer.h"
#include "platform/media/gst/media_layer.h"
#include "platform/media/gst/testing/encoded_samples.h"
#include "platform/media/media_filter.h"
#include "platform/media/media_subtype.h"
#include "platform/media/media_type.h"
#include "platform/media/video_surface.h"
#include "platform/net/socket_address.h"
#include "platform/net/testing/loopback.h"
#include "platform/ui/testing/fake_window.h"
#include "protocol/commands.h"
#include "protocol/media_types_reply.h"
#include "protocol/wire_format.h"

namespace velmora::client {
namespace {

using Bytes = std::vector<uint8_t>;

// Only stops a broken test from hanging.
constexpr auto kPatience = std::chrono::seconds(30);

// --- What the video renderers told their surfaces ------------------------------------------

// The calls of every surface, in order, as text ("owner 7", "visible 0", "destroyed", ...).
class SurfaceLog {
 public:
  void Add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> TakeEvents() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;  // guarded by mutex_
};

SurfaceLog& Surfaces() {
  static SurfaceLog log;
  return log;
}

class RecordingSurface : public VideoSurface {
 public:
  ~RecordingSurface() override { Surfaces().Add("destroyed"); }
  void SetNativeSize(int width, int height) override {
    Surfaces().Add("native " + std::to_string(width) + "x" + std::to_string(height));
  }
  void SetOwner(OAHWND owner) override { Surfaces().Add("owner " + std::to_string(owner)); }
  void SetChild(bool child) override {
    Surfaces().Add(std::string("child ") + (child ? "1" : "0"));
  }
  void SetPosition(int left, int top, int width, int height) override {
    Surfaces().Add("position " + std::to_string(left) + " " + std::to_string(top) + " " +
                   std::to_string(width) + " " + std::to_string(height));
  }
  void SetMessageDrain(OAHWND drain) override { Surfaces().Add("drain " + std::to_string(drain)); }
  void SetFullScreen(bool on) override {
    Surfaces().Add(std::string("fullscreen ") + (on ? "1" : "0"));
  }
  void SetVisible(bool visible) override {
    Surfaces().Add(std::string("visible ") + (visible ? "1" : "0"));
  }
  void PresentFrame(const uint8_t*, int, int, int) override {}
};

// The events of `events` that start with one of `kinds`, in their order.
std::vector<std::string> Only(const std::vector<std::string>& events,
                              const std::vector<std::string>& kinds) {
  std::vector<std::string> kept;
  for (const std::string& event : events) {
    for (const std::string& kind : kinds) {
      if (event.rfind(kind + " ", 0) == 0 || event == kind) kept.push_back(event);
    }
  }
  return kept;
}

// --- A window with a frame --------------------------------------------------------------

using ui::testing::FakeWindow;

// --- A stand-in server --------------------------------------------------------------------

// A server's socket on 127.0.0.1 that answers MediaTypesRequests with the given types (or not
// at all), and counts the commands it receives.
class StandInServer {
 public:
  StandInServer(const AM_MEDIA_TYPE* video, const AM_MEDIA_TYPE* audio, bool answers = true)
      : socket_(net::testing::BoundLoopbackSocket()) {
    const AM_MEDIA_TYPE none = {};
    reply_.resize(protocol::DatagramMax);
    reply_.resize(protocol::BuildMediaTypesReply(video != nullptr ? *video : none,
                                                 audio != nullptr ? *audio : none, reply_));
    answers_ = answers && !reply_.empty();
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInServer() {
    stop_ = true;
    thread_.join();
  }

  // The port in host byte order, as a user types it.
  int port() const { return ntohs(socket_->LocalAddress()->port); }
  std::string portText() const { return std::to_string(port()); }

  int Count(uint8_t command) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(commands_.begin(), commands_.end(), command));
  }
  // Waits until `command` came `count` times; false when it never did.
  bool WaitFor(uint8_t command, int count = 1) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kPatience, [&] {
      return std::count(commands_.begin(), commands_.end(), command) >= count;
    });
  }

 private:
  void Serve() {
    Bytes buffer(protocol::DatagramMax);
    while (!stop_) {
      if (!socket_->WaitReadable(10)) continue;
      net::SocketAddress from;
      const int length = socket_->ReceiveFrom(buffer.data(), buffer.size(), &from);
      if (length != static_cast<int>(protocol::CommandSize)) continue;
      const uint8_t command = buffer[0];
      {
        // Counted before the answer, so that a client that has its answer finds it counted.
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
        arrived_.notify_all();
      }
      if (command == protocol::MediaTypesRequestCommand && answers_) {
        socket_->SendTo(reply_.data(), reply_.size(), from);
      }
    }
  }

  std::unique_ptr<net::UdpSocket> socket_;  // received on by the thread only after start
  Bytes reply_;
  bool answers_ = true;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<uint8_t> commands_;  // guarded by mutex_
  std::thread thread_;
};

// --- The fixture --------------------------------------------------------------------------

class PlaybackGraphTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(StartMediaLayer(), S_OK);
    UseSilentAudioOutput(true);
    SetVideoSurfaceFactory([] { return std::make_unique<RecordingSurface>(); });
    std::string error;
    video_ = new testing::EncodedStream;
    audio_ = new testing::EncodedStream;
    ASSERT_TRUE(testing::EncodeStream(testing::H264Video(2), video_, &error)) << error;
    ASSERT_TRUE(testing::EncodeStream(testing::PcmAudio(2), audio_, &error)) << error;
  }
  static void TearDownTestSuite() {
    SetVideoSurfaceFactory({});
    delete video_;
    delete audio_;
  }

  void SetUp() override { Surfaces().TakeEvents(); }
  void TearDown() override { ClosePlayback(std::move(TheCurrentPlayback())); }

  static const AM_MEDIA_TYPE* Video() { return &video_->type; }
  static const AM_MEDIA_TYPE* Audio() { return &audio_->type; }

  static OAFilterState StateOf(const PlaybackGraph& player) {
    OAFilterState state = -1;
    player.mediaControl->GetState(0, &state);
    return state;
  }

  static testing::EncodedStream* video_;  // 320 x 240 H.264
  static testing::EncodedStream* audio_;  // PCM
};
testing::EncodedStream* PlaybackGraphTest::video_ = nullptr;
testing::EncodedStream* PlaybackGraphTest::audio_ = nullptr;

// The reference count of `object`, read by taking and dropping one reference.
ULONG CountOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

TEST_F(PlaybackGraphTest, DottedAddressesAreUsedAsTheyStandAndNamesAreLookedUp) {
  StandInServer server(Video(), Audio());
  const struct {
    const char* label;
    const char* server;
    bool injectLookup;
    int lookups;
    bool opens;
  } cases[] = {
      {"dotted", "127.0.0.1", true, 0, true},
      {"dotted, short form", "127.1", true, 0, true},
      {"a name", "velmora-server.test", true, 1, true},
      {"a name the system knows", "localhost", false, 0, true},
      {"an unknown name", "no-such-server.invalid", true, 1, false},
      {"empty", "", true, 1, false},
      {"none", nullptr, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int lookups = 0;
    PlaybackServices services;
    if (c.injectLookup) {
      services.resolveHostName = [&](const char* name) -> std::optional<uint32_t> {
        ++lookups;
        if (std::string(name) == "velmora-server.test") return net::InetAddr("127.0.0.1");
        return std::nullopt;
      };
    }
    const int requestsBefore = server.Count(protocol::MediaTypesRequestCommand);
    std::unique_ptr<PlaybackGraph> player = OpenPlayback(c.server, server.port(), services);
    EXPECT_EQ(lookups, c.lookups);
    ASSERT_EQ(player != nullptr, c.opens);
    if (!player) {
      EXPECT_EQ(server.Count(protocol::MediaTypesRequestCommand), requestsBefore)
          << "nothing was sent anywhere";
      continue;
    }
    EXPECT_TRUE(player->graphBuilder && player->mediaControl && player->videoWindow &&
                player->basicAudio && player->channel);
    ComPtr<IBaseFilter> source;
    EXPECT_EQ(player->graphBuilder->FindFilterByName(kSourceFilterName, source.Put()), S_OK);
    EXPECT_EQ(source.Get(), static_cast<IBaseFilter*>(player->channel.Get()));
    source.Reset();
    EXPECT_EQ(StateOf(*player), State_Stopped) << "opened, not run";
    const int leavesBefore = server.Count(protocol::LeaveNoticeCommand);
    ClosePlayback(std::move(player));
    // The channel's last reference went with the player: it left the server.
    EXPECT_TRUE(server.WaitFor(protocol::LeaveNoticeCommand, leavesBefore + 1));
  }
}

TEST_F(PlaybackGraphTest, ThePlayerHoldsOneReferenceOnTheChannelBesidesTheGraphs) {
  StandInServer server(Video(), Audio());
  std::unique_ptr<PlaybackGraph> player = OpenPlayback("127.0.0.1", server.port());
  ASSERT_NE(player, nullptr);
  // The player's, the graph's, and one per pin connection (a connected peer holds the pin,
  // which counts on its filter).
  ULONG connections = 0;
  for (IPin* pin : {static_cast<IPin*>(player->channel->videoPin()),
                    static_cast<IPin*>(player->channel->audioPin())}) {
    ComPtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer) ++connections;
  }
  EXPECT_EQ(connections, 2u) << "both pins rendered";
  EXPECT_EQ(CountOf(player->channel.Get()), 2u + connections);
  player->graphBuilder.Reset();
  player->mediaControl.Reset();
  player->videoWindow.Reset();
  player->basicAudio.Reset();
  EXPECT_EQ(CountOf(player->channel.Get()), 1u) << "the graph let go of everything";
}

// The port text is read as atoi reads it, and only 1..65535 opens: a larger number must not
// reach the port it would be cut down to.
TEST_F(PlaybackGraphTest, PortsOutsideOneTo65535FailTheStart) {
  StandInServer server(nullptr, Audio());
  const int port = server.port();
  const struct {
    std::string text;
    bool opens;
  } cases[] = {
      {server.portText(), true},
      {"  +" + server.portText(), true},
      {server.portText() + "abc", true},
      {std::to_string(port + 65536), false},
      {std::to_string(port + 65536 * 4), false},
      {std::to_string(port - 65536), false},
      {"0", false},
      {"-1", false},
      {"65536", false},
      {"99999999999999999999", false},
      {"", false},
      {"port", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    const int requestsBefore = server.Count(protocol::MediaTypesRequestCommand);
    FakeWindow main(7, 8, 30, {100, 50, 400, 350});
    EXPECT_EQ(StartPlayback(&main, "127.0.0.1", c.text.c_str()), c.opens);
    EXPECT_EQ(TheCurrentPlayback() != nullptr, c.opens);
    if (!c.opens) {
      EXPECT_EQ(server.Count(protocol::MediaTypesRequestCommand), requestsBefore);
      EXPECT_EQ(main.GetClientRect().width(), 292) << "the window was left alone";
    }
    ClosePlayback(std::move(TheCurrentPlayback()));
  }
  EXPECT_FALSE(StartPlayback(nullptr, "127.0.0.1", nullptr));
}

TEST_F(PlaybackGraphTest, AnAudioOnlyServerGivesTheEmptyVideoAreaAndNoVideoWindow) {
  StandInServer server(nullptr, Audio());
  FakeWindow main(9, 8, 30, {100, 50, 400, 350});
  ASSERT_TRUE(StartPlayback(&main, "127.0.0.1", server.portText().c_str()));
  PlaybackGraph& player = *TheCurrentPlayback();
  EXPECT_EQ(player.channel->videoPin(), nullptr);
  EXPECT_NE(player.videoWindow, nullptr) << "needed even without video";
  EXPECT_EQ(main.GetClientRect().width(), kNoVideoWidth);
  EXPECT_EQ(main.GetClientRect().height(), kNoVideoHeight);
  EXPECT_EQ(main.GetWindowRect().left, 100);
  EXPECT_EQ(main.GetWindowRect().top, 50);
  EXPECT_EQ(main.lastFlags(), ui::SWP_NOMOVE | ui::SWP_NOZORDER);
  OAHWND owner = 0;
  EXPECT_EQ(player.videoWindow->get_Owner(&owner), E_NOINTERFACE) << "no video renderer";
  EXPECT_TRUE(Surfaces().TakeEvents().empty());
  EXPECT_EQ(StateOf(player), State_Running);
  // Commands for the missing video do nothing and harm nothing.
  ResizeVideo(640, 480);
  SetFullScreen(true);
  SetFullScreen(false);
  EXPECT_TRUE(Surfaces().TakeEvents().empty());
}

TEST_F(PlaybackGraphTest, AVideoOf320By240GivesExactlyThatClientAreaWithTheVideoInIt) {
  StandInServer server(Video(), Audio());
  FakeWindow main(7, 8, 30, {100, 50, 400, 350});
  ASSERT_TRUE(StartPlayback(&main, "127.0.0.1", server.portText().c_str()));
  PlaybackGraph& player = *TheCurrentPlayback();
  EXPECT_EQ(main.GetClientRect().width(), 320);
  EXPECT_EQ(main.GetClientRect().height(), 240);
  EXPECT_EQ(main.GetWindowRect().width(), 328);
  EXPECT_EQ(main.GetWindowRect().left, 100);
  EXPECT_EQ(main.lastFlags(), ui::SWP_NOMOVE | ui::SWP_NOZORDER);
  // Attached in this order: owner, child style, place, then the drain. (The renderer places
  // its surface at the native size by itself when it connects, before it has an owner.)
  const std::vector<std::string> events = Surfaces().TakeEvents();
  EXPECT_EQ(Only(events, {"native"}), std::vector<std::string>{"native 320x240"});
  std::vector<std::string> attaching = Only(events, {"owner", "child", "position", "drain"});
  attaching.erase(attaching.begin(), std::find(attaching.begin(), attaching.end(), "owner 7"));
  EXPECT_EQ(attaching,
            (std::vector<std::string>{"owner 7", "child 1", "position 0 0 320 240", "drain 7"}));
  LONG style = 0;
  EXPECT_EQ(player.videoWindow->get_WindowStyle(&style), S_OK);
  EXPECT_EQ(style, WS_CHILD);
  EXPECT_EQ(StateOf(player), State_Running);

  ResizeVideo(640, 480);
  LONG left = -1, top = -1, width = 0, height = 0;
  EXPECT_EQ(player.videoWindow->GetWindowPosition(&left, &top, &width, &height), S_OK);
  EXPECT_EQ((std::vector<LONG>{left, top, width, height}), (std::vector<LONG>{0, 0, 640, 480}));
}

// A video no decoder takes stays dark: the window gets the empty area, nothing is attached,
// and the sound plays on.
TEST_F(PlaybackGraphTest, AVideoThatCannotBeRenderedLeavesTheSoundPlaying) {
  AM_MEDIA_TYPE unknown = {};
  ASSERT_EQ(CopyMediaType(&unknown, Video()), S_OK);
  unknown.subtype = MediaSubtypeFromFourcc(MakeFourcc('V', 'S', 'Y', 'N'));
  StandInServer server(&unknown, Audio());
  FreeMediaType(unknown);
  FakeWindow main(7, 8, 30, {100, 50, 400, 350});
  ASSERT_TRUE(StartPlayback(&main, "127.0.0.1", server.portText().c_str()));
  PlaybackGraph& player = *TheCurrentPlayback();
  ASSERT_NE(player.channel->videoPin(), nullptr);
  ComPtr<IPin> peer;
  EXPECT_NE(player.channel->videoPin()->ConnectedTo(peer.Put()), S_OK);
  EXPECT_EQ(player.channel->audioPin()->ConnectedTo(peer.Put()), S_OK);
  EXPECT_EQ(main.GetClientRect().width(), kNoVideoWidth);
  EXPECT_EQ(main.GetClientRect().height(), kNoVideoHeight);
  EXPECT_EQ(Only(Surfaces().TakeEvents(), {"owner", "drain"}), std::vector<std::string>{});
  EXPECT_EQ(StateOf(player), State_Running);
}

TEST_F(PlaybackGraphTest, MuteSilencesAndUnmuteRestoresFullVolume) {
  StandInServer server(nullptr, Audio());
  ASSERT_TRUE(StartPlayback(nullptr, "127.0.0.1", server.portText().c_str()));
  IBasicAudio* audio = TheCurrentPlayback()->basicAudio.Get();
  ASSERT_EQ(audio->put_Volume(-2500), S_OK);
  LONG volume = 1;
  SetMute(true);
  EXPECT_EQ(audio->get_Volume(&volume), S_OK);
  EXPECT_EQ(volume, kMuteVolume);
  SetMute(false);
  EXPECT_EQ(audio->get_Volume(&volume), S_OK);
  EXPECT_EQ(volume, kFullVolume) << "not the -2500 from before";
}

TEST_F(PlaybackGraphTest, CommandsWithoutAPlayerDoNothing) {
  ASSERT_EQ(TheCurrentPlayback(), nullptr);
  ResizeVideo(320, 240);
  SetFullScreen(true);
  SetMute(true);
  ClosePlayback(nullptr);
  EXPECT_EQ(TheCurrentPlayback(), nullptr);
}

TEST_F(PlaybackGraphTest, ClosingInFullScreenHidesAndDetachesTheVideoBeforeTheGraphGoes) {
  StandInServer server(Video(), Audio());
  FakeWindow main(7, 8, 30, {100, 50, 400, 350});
  ASSERT_TRUE(StartPlayback(&main, "127.0.0.1", server.portText().c_str()));
  SetFullScreen(true);
  EXPECT_EQ(Only(Surfaces().TakeEvents(), {"fullscreen"}),
            std::vector<std::string>{"fullscreen 1"});
  ClosePlayback(std::move(TheCurrentPlayback()));
  const std::vector<std::string> events =
      Only(Surfaces().TakeEvents(), {"visible", "owner", "destroyed"});
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(events.begin(), events.begin() + 2)),
            (std::vector<std::string>{"visible 0", "owner 0"}));
  EXPECT_EQ(events.back(), "destroyed");
  EXPECT_TRUE(server.WaitFor(protocol::LeaveNoticeCommand));
}

// A server that sends no media types, or none the client can use, opens no player; the
// channel asked and then went without joining.
TEST_F(PlaybackGraphTest, AServerWithoutUsableMediaTypesOpensNothing) {
  const struct {
    const char* label;
    bool answers;
  } cases[] = {{"silent", false}, {"no streams", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    StandInServer server(nullptr, nullptr, c.answers);
    FakeWindow main(7, 8, 30, {100, 50, 400, 350});
    EXPECT_FALSE(StartPlayback(&main, "127.0.0.1", server.portText().c_str()));
    EXPECT_EQ(TheCurrentPlayback(), nullptr);
    EXPECT_EQ(main.GetClientRect().width(), 292);
    EXPECT_TRUE(server.WaitFor(protocol::MediaTypesRequestCommand));
    EXPECT_EQ(server.Count(protocol::JoinRequestCommand), 0);
  }
}

}  // namespace
}  // namespace velmora::client
