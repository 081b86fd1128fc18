// The whole relay system in one process, over real sockets on 127.0.0.0/8: a server's
// BroadcastChannel fed with the synthetic stream, and ReceiveChannels whose output pins play
// into recording pins. Every sample that comes out of a client is recognised as the sample the
// server was given (number, length, bytes, key-frame mark), so each test can say exactly what
// every viewer saw: in order, intact, complete or with gaps.
//
// Time is manual and runs in lockstep (tests/testing/lockstep_clocks.h): the server and each
// client have a ManualClock of their own, a pump thread moves them all forward together, adds
// the samples that fall due, and waits until every engine has run a pass before the next step.
// The 5-second buffer and the 1000 ms resends thus take less real time on a quick machine and
// still happen in the right order on a slow one.
#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "client/engine/testing/recording_socket.h"
#include "client/playback/receive_channel.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/media/buffer_media_sample.h"
#include "platform/media/memory_allocator.h"
#include "platform/net/impaired_socket.h"
#include "platform/net/socket_address.h"
#include "platform/net/socket_factory.h"
#include "platform/net/testing/loopback.h"
#include "platform/os/testing/manual_clock.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "protocol/route_datagram.h"
#include "protocol/sample_chunk.h"
#include "server/engine/add_sample.h"
#include "server/engine/broadcast_channel.h"
#include "tests/testing/killable_socket_factory.h"
#include "tests/testing/lockstep_clocks.h"
#include "tests/testing/recording_pin.h"
#include "tools/common/synthetic_stream.h"

namespace velmora {
namespace {

using client::ReceiveChannel;
using client::ReceiveServices;
using os::testing::ManualClock;
using server::BroadcastChannel;
using testing::KillableSocketFactory;
using testing::LockstepClocks;
using testing::PlayedSample;
using testing::RecordingPin;
using tools::kSyntheticAudio;
using tools::kSyntheticVideo;

// Only stops a broken test from hanging; nothing waits this long when the system works.
constexpr std::chrono::milliseconds kPatience{60000};
// Far from 0, which the ring reads as "no tick".
constexpr uint32_t kMidRangeTick = 1'000'000;
// Manual time per lockstep step, and the finer steps inside it at which samples fall due, so
// that samples carry distinct ticks.
constexpr uint32_t kStepMs = 50;
constexpr uint32_t kIncrementMs = 10;

// Rates and sizes of the two synthetic streams.
struct StreamShape {
  uint32_t videoFps;
  uint32_t minVideoBytes, maxVideoBytes;
  uint32_t audioFps;
  uint32_t minAudioBytes, maxAudioBytes;
};

// About 0.9 Mbit/s with many video samples of two chunks: the ring of 12 slots turns over in
// well under a second.
constexpr StreamShape kLively = {25, 200, 16000, 50, 200, 600};
// About 0.2 Mbit/s: a few slots a second, so that a slot stays in the ring long enough for
// resends to a route.
constexpr StreamShape kSparse = {10, 200, 3000, 20, 200, 400};

uint64_t FirstWord(std::span<const uint8_t> bytes) {
  uint64_t word = 0;
  std::memcpy(&word, bytes.data(), sizeof word);
  return word;
}

// Every sample a broadcast was given, so that a client's pins can tell which one they played.
// Samples are told apart by their first 8 bytes, which differ from sample to sample.
class SentSamples {
 public:
  void Add(uint8_t stream, uint32_t number, std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    Stream& sent = streams_[stream == kSyntheticVideo ? 0 : 1];
    sent.numbers[FirstWord(bytes)] = number;
    if (sent.sizes.size() < number) sent.sizes.resize(number);
    sent.sizes[number - 1] = bytes.size();
  }

  PlayedSample Identify(uint8_t stream, std::span<const uint8_t> bytes, bool syncPoint) const {
    if (bytes.size() < sizeof(uint64_t)) return {};
    std::lock_guard lock(mutex_);
    const Stream& sent = streams_[stream == kSyntheticVideo ? 0 : 1];
    auto it = sent.numbers.find(FirstWord(bytes));
    if (it == sent.numbers.end()) return {};
    const uint32_t number = it->second;
    const bool intact = bytes.size() == sent.sizes[number - 1] &&
                        tools::IsSyntheticContent(stream, number, bytes) &&
                        syncPoint == tools::IsSyntheticSyncPoint(stream, number);
    return {number, intact};
  }

 private:
  struct Stream {
    std::unordered_map<uint64_t, uint32_t> numbers;  // by first word
    std::vector<size_t> sizes;                       // by number - 1
  };
  mutable std::mutex mutex_;
  Stream streams_[2];  // video, audio; guarded by mutex_
};

struct BroadcastConfig {
  const char* bind = "127.0.0.1";
  int routes = 1;
  int clientsPerRoute = 3;
  StreamShape shape = kLively;
  uint32_t startTick = kMidRangeTick;
  net::SocketFactory* sockets = nullptr;  // null: the system's
};

// A server's BroadcastChannel on a port of the system's choice, with the pump thread that runs
// the time of the whole test and feeds the channel the synthetic stream, as a graph's two
// streaming threads would.
class Broadcast {
 public:
  explicit Broadcast(const BroadcastConfig& config)
      : shape_(config.shape), clock_(config.startTick) {
    AM_MEDIA_TYPE video = tools::SyntheticVideoType(config.shape.videoFps);
    AM_MEDIA_TYPE audio = tools::SyntheticAudioType();
    channel_ = server::ConstructBroadcastChannel(
        net::SocketAddress{net::InetAddr(config.bind), 0}, &video, &audio, config.clientsPerRoute,
        config.routes, server::ChannelServices{&clock_, config.sockets});
    FreeMediaType(video);
    FreeMediaType(audio);
    clocks_.Attach(&clock_);
  }
  ~Broadcast() {
    StopStream();
    clocks_.Detach(&clock_);
    if (channel_) server::CloseBroadcastChannel(channel_.get());
  }
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  bool started() const { return channel_ && server::IsStarted(*channel_); }
  BroadcastChannel& channel() { return *channel_; }
  LockstepClocks& clocks() { return clocks_; }
  const SentSamples& sent() const { return sent_; }
  uint32_t tick() { return clock_.TickCount(); }
  uint32_t videoAdded() const { return videoAdded_; }
  uint32_t audioAdded() const { return audioAdded_; }

  // The port it listens on, in host order.
  uint16_t port() {
    std::optional<net::SocketAddress> local = channel_->socket->LocalAddress();
    return local ? ntohs(local->port) : 0;
  }

  int members() {
    int count = 0;
    for (const auto& route : channel_->stats.routeMembers) count += route.load();
    return count;
  }

  // Waits, pass by pass of the network thread, until the routes hold `count` members in all.
  bool WaitForMembers(int count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (members() != count) {
      if (std::chrono::steady_clock::now() >= deadline ||
          !clock_.WaitForSleeps(clock_.Sleeps() + 1, kPatience)) {
        return false;
      }
    }
    return true;
  }

  void StartStream() {
    running_ = true;
    pump_ = std::thread([this] { Pump(); });
  }
  void StopStream() {
    running_ = false;
    if (pump_.joinable()) pump_.join();
  }
  // Why the pump stopped on its own; empty while it runs or after a clean stop.
  std::string failure() {
    std::lock_guard lock(failureMutex_);
    return failure_;
  }

 private:
  void Pump() {
    uint32_t elapsed = 0;
    while (running_) {
      for (uint32_t ms = 0; ms < kStepMs; ms += kIncrementMs) {
        clocks_.Advance(kIncrementMs);
        elapsed += kIncrementMs;
        AddDue(elapsed);
      }
      if (!clocks_.WaitForPasses(kPatience)) {
        std::lock_guard lock(failureMutex_);
        failure_ = "an engine stopped running its passes";
        return;
      }
    }
  }

  // Adds every sample whose time has come, `elapsed` ms after the stream began: sample n of a
  // stream at (n - 1) / fps seconds.
  void AddDue(uint32_t elapsed) {
    while (uint64_t{videoAdded_} * 1000 / shape_.videoFps <= elapsed) {
      Add('V', kSyntheticVideo, videoAdded_ + 1, shape_.minVideoBytes, shape_.maxVideoBytes);
      ++videoAdded_;
    }
    while (uint64_t{audioAdded_} * 1000 / shape_.audioFps <= elapsed) {
      Add('A', kSyntheticAudio, audioAdded_ + 1, shape_.minAudioBytes, shape_.maxAudioBytes);
      ++audioAdded_;
    }
  }

  void Add(char tag, uint8_t stream, uint32_t number, uint32_t minBytes, uint32_t maxBytes) {
    std::vector<uint8_t> bytes(tools::SyntheticSampleSize(stream, number, minBytes, maxBytes));
    tools::FillSyntheticContent(stream, number, bytes);
    sent_.Add(stream, number, bytes);
    ComPtr<BufferMediaSample> sample = BufferMediaSample::CopyOf(bytes);
    ASSERT_TRUE(sample);
    sample->SetSyncPoint(tools::IsSyntheticSyncPoint(stream, number));
    server::AddSample(channel_.get(), sample.Get(), tag);
  }

  const StreamShape shape_;
  ManualClock clock_;  // the server's
  LockstepClocks clocks_;
  std::unique_ptr<BroadcastChannel> channel_;
  SentSamples sent_;
  std::thread pump_;
  std::atomic<bool> running_{false};
  // Written by the pump thread only.
  std::atomic<uint32_t> videoAdded_{0};
  std::atomic<uint32_t> audioAdded_{0};
  std::mutex failureMutex_;
  std::string failure_;  // guarded by failureMutex_
};

net::SocketFactory* SystemSockets() {
  static net::SystemSocketFactory sockets;
  return &sockets;
}

// One client: a ReceiveChannel on a clock that runs in lockstep with the broadcast's, whose two
// output pins play into recording pins. Its sockets can be killed.
class Viewer {
 public:
  // Connects to `address` (dotted text) at the broadcast's port, through sockets of `inner`.
  // A channel that does not start is tried again up to `attempts` times in all: over an
  // impaired network the one MediaTypesRequest or its reply may be lost.
  Viewer(Broadcast* broadcast, const char* address = "127.0.0.1",
         net::SocketFactory* inner = SystemSockets(), int attempts = 1)
      : broadcast_(*broadcast), clock_(broadcast->tick()), sockets_(inner) {
    for (int attempt = 0; attempt < attempts && !started(); ++attempt) {
      channel_ = ReceiveChannel::Create(net::InetAddr(address), broadcast_.port(),
                                        ReceiveServices{&clock_, &sockets_, {}});
    }
    if (!started()) return;
    const SentSamples& sent = broadcast_.sent();
    videoPin_ = RecordingPin::Create([&sent](std::span<const uint8_t> bytes, bool syncPoint) {
      return sent.Identify(kSyntheticVideo, bytes, syncPoint);
    });
    audioPin_ = RecordingPin::Create([&sent](std::span<const uint8_t> bytes, bool syncPoint) {
      return sent.Identify(kSyntheticAudio, bytes, syncPoint);
    });
    connected_ = channel_->videoPin() != nullptr && channel_->audioPin() != nullptr &&
                 SUCCEEDED(channel_->videoPin()->Connect(videoPin_.Get(), nullptr)) &&
                 SUCCEEDED(channel_->audioPin()->Connect(audioPin_.Get(), nullptr)) &&
                 SUCCEEDED(channel_->Run(0));
    broadcast_.clocks().Attach(&clock_);
  }
  ~Viewer() {
    broadcast_.clocks().Detach(&clock_);
    if (!channel_) return;
    channel_->Stop();
    for (client::OutputPin* pin : {channel_->videoPin(), channel_->audioPin()}) {
      if (pin != nullptr) pin->Disconnect();
    }
    channel_.Reset();  // joins the receive thread, leaves the server, deletes the table file
  }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  bool started() const { return channel_ && channel_->started(); }
  // Started, with both pins connected and the filter running.
  bool playing() const { return started() && connected_; }
  ReceiveChannel& channel() { return *channel_; }
  ManualClock& clock() { return clock_; }
  // Where the channel's socket is, as the server and the route's other members reach it.
  std::optional<net::SocketAddress> address() {
    std::vector<net::SocketAddress> local = sockets_.LocalAddresses();
    if (local.empty()) return std::nullopt;
    // The socket was never bound: it has a port on every local address, 127.0.0.1 among them.
    return net::SocketAddress{net::InetAddr("127.0.0.1"), local.back().port};
  }

  // From now on the client's socket is gone, as if its machine had crashed.
  void Kill() { sockets_.Kill(); }

  std::vector<PlayedSample> video() { return videoPin_->samples(); }
  std::vector<PlayedSample> audio() { return audioPin_->samples(); }

  // Waits until the pins have played a video sample numbered `video` or later and an audio
  // sample numbered `audio` or later.
  bool WaitForNumbers(uint32_t video, uint32_t audio) {
    return WaitForNumber(*videoPin_, video) && WaitForNumber(*audioPin_, audio);
  }

 private:
  static bool WaitForNumber(RecordingPin& pin, uint32_t number) {
    return pin.WaitUntil(
        [number](const std::vector<PlayedSample>& played) {
          return !played.empty() && played.back().number >= number;
        },
        kPatience);
  }

  Broadcast& broadcast_;
  ManualClock clock_;  // outlives the channel, whose thread sleeps on it
  KillableSocketFactory sockets_;
  ComPtr<ReceiveChannel> channel_;
  ComPtr<RecordingPin> videoPin_;
  ComPtr<RecordingPin> audioPin_;
  bool connected_ = false;
};

// What one pin played, in a few numbers.
struct PlayedSummary {
  size_t count = 0;
  uint32_t first = 0;     // number of the first sample played
  uint32_t last = 0;      // number of the last one
  uint32_t missing = 0;   // numbers skipped between first and last
  size_t damaged = 0;     // samples that were not a sent sample, or not as it was sent
  size_t outOfOrder = 0;  // samples not numbered above the one before (a repeat counts here)

  friend std::ostream& operator<<(std::ostream& out, const PlayedSummary& s) {
    return out << s.count << " samples #" << s.first << "..#" << s.last << ", " << s.missing
               << " missing, " << s.damaged << " damaged, " << s.outOfOrder << " out of order";
  }
};

PlayedSummary Summarise(const std::vector<PlayedSample>& played) {
  PlayedSummary summary;
  summary.count = played.size();
  uint32_t previous = 0;
  for (const PlayedSample& sample : played) {
    if (sample.number == 0 || !sample.intact) ++summary.damaged;
    if (sample.number == 0) continue;
    if (summary.first == 0) {
      summary.first = sample.number;
    } else if (sample.number <= previous) {
      ++summary.outOfOrder;
      continue;
    } else {
      summary.missing += sample.number - previous - 1;
    }
    previous = sample.number;
    summary.last = sample.number;
  }
  return summary;
}

// Every sample from #1 to at least #`through`, each once, in order, intact.
void ExpectWholeStream(const std::vector<PlayedSample>& played, uint32_t through,
                       const std::string& what) {
  const PlayedSummary s = Summarise(played);
  EXPECT_EQ(s.first, 1u) << what << ": " << s;
  EXPECT_GE(s.last, through) << what << ": " << s;
  EXPECT_EQ(s.missing, 0u) << what << ": " << s;
  EXPECT_EQ(s.damaged, 0u) << what << ": " << s;
  EXPECT_EQ(s.outOfOrder, 0u) << what << ": " << s;
}

// The table files left in a test's private temporary folder.
std::vector<std::string> TableFilesIn(const std::string& tmpdir) {
  std::vector<std::string> found;
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::path(tmpdir) / ("velmora-" + std::to_string(getuid()));
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("VLM") && name.ends_with(".tmp")) found.push_back(name);
  }
  return found;
}

class RelayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(RegisterMemoryAllocator(), S_OK); }

  void SetUp() override { ASSERT_FALSE(tmpdir_.path().empty()); }

  // Every engine of the test has been destroyed by now (they live in the test body): none may
  // have left its table file behind.
  void TearDown() override { EXPECT_THAT(TableFilesIn(tmpdir_.path()), ::testing::IsEmpty()); }

  // Starts `count` viewers of `broadcast` and waits until the server has placed them all.
  static std::vector<std::unique_ptr<Viewer>> StartViewers(Broadcast* broadcast, int count,
                                                           net::SocketFactory* sockets,
                                                           int attempts = 1) {
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < count; ++i) {
      viewers.push_back(std::make_unique<Viewer>(broadcast, "127.0.0.1", sockets, attempts));
      if (!viewers.back()->playing()) {
        ADD_FAILURE() << "viewer " << i << " did not start";
        return {};
      }
    }
    if (!broadcast->WaitForMembers(count)) {
      ADD_FAILURE() << "the server placed " << broadcast->members() << " of " << count
                    << " viewers";
      return {};
    }
    return viewers;
  }

  os::testing::ScopedTmpdir tmpdir_;  // the engines' table files go here
};

struct StartCase {
  const char* name;
  uint32_t tick;  // where the server's and the clients' clocks start

  friend std::ostream& operator<<(std::ostream& out, const StartCase& c) { return out << c.name; }
};

class RelayStartTest : public RelayTest, public ::testing::WithParamInterface<StartCase> {};

// Two routes of three: every client gets each slot either as its route's head, from the
// server, or relayed by the head, and plays the same samples, all of them, in order and intact.
// Across the wrap, the tick count passes 2^32 (and 0 itself) while the clients play.
TEST_P(RelayStartTest, EveryClientPlaysTheWholeStream) {
  constexpr uint32_t kVideoThrough = 100, kAudioThrough = 200;  // 4 seconds of stream
  Broadcast broadcast({.routes = 2, .clientsPerRoute = 3, .startTick = GetParam().tick});
  ASSERT_TRUE(broadcast.started());
  std::vector<std::unique_ptr<Viewer>> viewers = StartViewers(&broadcast, 6, SystemSockets());
  ASSERT_EQ(viewers.size(), 6u);
  EXPECT_EQ(broadcast.channel().stats.routeMembers[0], 3);
  EXPECT_EQ(broadcast.channel().stats.routeMembers[1], 3);

  broadcast.StartStream();
  for (size_t i = 0; i < viewers.size(); ++i) {
    ASSERT_TRUE(viewers[i]->WaitForNumbers(kVideoThrough, kAudioThrough))
        << "viewer " << i << ": video " << Summarise(viewers[i]->video()) << "; audio "
        << Summarise(viewers[i]->audio()) << "; " << broadcast.failure();
  }
  broadcast.StopStream();

  const server::ChannelStats& server = broadcast.channel().stats;
  std::cout << "server: " << server.slotsSent << " slots sent to routes, " << server.resends
            << " resends, " << server.acks << " acknowledgements\n";
  for (size_t i = 0; i < viewers.size(); ++i) {
    const std::string who = "viewer " + std::to_string(i);
    ExpectWholeStream(viewers[i]->video(), kVideoThrough, who + " video");
    ExpectWholeStream(viewers[i]->audio(), kAudioThrough, who + " audio");
    // Each was its route's head for some slots: it acknowledged and relayed them.
    EXPECT_GT(viewers[i]->channel().stats().routeDatagrams, 0u) << who;
    EXPECT_GT(viewers[i]->channel().stats().relaysSent, 0u) << who;
  }
}

INSTANTIATE_TEST_SUITE_P(Ticks, RelayStartTest,
                         ::testing::Values(StartCase{"MidRange", kMidRangeTick},
                                           StartCase{"AcrossTheWrap", 0u - 7000u}),
                         [](const auto& info) { return std::string(info.param.name); });

// A client that joins a running broadcast plays every sample given to the server after the
// server placed it, in order, from its first on; the others go on undisturbed.
TEST_F(RelayTest, LateJoinerPlaysFromItsJoinOn) {
  Broadcast broadcast({.routes = 1, .clientsPerRoute = 3});
  ASSERT_TRUE(broadcast.started());
  std::vector<std::unique_ptr<Viewer>> viewers = StartViewers(&broadcast, 2, SystemSockets());
  ASSERT_EQ(viewers.size(), 2u);
  broadcast.StartStream();
  for (auto& viewer : viewers) ASSERT_TRUE(viewer->WaitForNumbers(30, 60)) << broadcast.failure();

  auto late = std::make_unique<Viewer>(&broadcast);
  ASSERT_TRUE(late->playing());
  ASSERT_TRUE(broadcast.WaitForMembers(3));
  // Every sample after these was added with the late client in the route.
  const uint32_t videoBefore = broadcast.videoAdded(), audioBefore = broadcast.audioAdded();
  const uint32_t videoThrough = videoBefore + 50, audioThrough = audioBefore + 100;
  viewers.push_back(std::move(late));
  for (auto& viewer : viewers) {
    ASSERT_TRUE(viewer->WaitForNumbers(videoThrough, audioThrough))
        << "video " << Summarise(viewer->video()) << "; " << broadcast.failure();
  }
  broadcast.StopStream();

  ExpectWholeStream(viewers[0]->video(), videoThrough, "first viewer video");
  ExpectWholeStream(viewers[0]->audio(), audioThrough, "first viewer audio");
  ExpectWholeStream(viewers[1]->video(), videoThrough, "second viewer video");
  ExpectWholeStream(viewers[1]->audio(), audioThrough, "second viewer audio");
  for (auto [played, before] :
       {std::pair{viewers[2]->video(), videoBefore}, std::pair{viewers[2]->audio(), audioBefore}}) {
    const PlayedSummary s = Summarise(played);
    EXPECT_GT(s.first, 1u) << "the late viewer played from before it joined: " << s;
    EXPECT_LE(s.first, before + 1) << "the late viewer missed samples after its join: " << s;
    EXPECT_EQ(s.missing, 0u) << s;
    EXPECT_EQ(s.damaged, 0u) << s;
    EXPECT_EQ(s.outOfOrder, 0u) << s;
  }
}

// One member of a route of three vanishes without a LeaveNotice: its socket closes under its
// receive thread. The slots the server sends to it are never acknowledged, so after more than
// 1000 ms they go again, through the route's next head; the 5-second buffer leaves room for
// that, and the two others play on without losing a sample.
TEST_F(RelayTest, RouteKeepsPlayingWhenAHeadVanishes) {
  Broadcast broadcast({.routes = 1, .clientsPerRoute = 3, .shape = kSparse});
  ASSERT_TRUE(broadcast.started());
  std::vector<std::unique_ptr<Viewer>> viewers = StartViewers(&broadcast, 3, SystemSockets());
  ASSERT_EQ(viewers.size(), 3u);
  broadcast.StartStream();
  for (auto& viewer : viewers) ASSERT_TRUE(viewer->WaitForNumbers(10, 20)) << broadcast.failure();

  viewers[0]->Kill();
  const uint64_t resendsBefore = broadcast.channel().stats.resends;
  // Six seconds of stream after the loss of the head: every sample of it has had its whole
  // buffer time for resends by the time the last of them plays.
  const uint32_t videoThrough = broadcast.videoAdded() + 60;
  const uint32_t audioThrough = broadcast.audioAdded() + 120;
  for (size_t i = 1; i < viewers.size(); ++i) {
    ASSERT_TRUE(viewers[i]->WaitForNumbers(videoThrough, audioThrough))
        << "viewer " << i << ": video " << Summarise(viewers[i]->video()) << "; "
        << broadcast.failure();
  }
  broadcast.StopStream();

  const uint64_t resends = broadcast.channel().stats.resends - resendsBefore;
  EXPECT_GT(resends, 0u) << "nothing was sent again: the test did not take the resend path";
  RecordProperty("resends", std::to_string(resends));
  for (size_t i = 1; i < viewers.size(); ++i) {
    const std::string who = "viewer " + std::to_string(i);
    ExpectWholeStream(viewers[i]->video(), videoThrough, who + " video");
    ExpectWholeStream(viewers[i]->audio(), audioThrough, who + " audio");
  }
}

struct ImpairedCase {
  const char* name;
  StreamShape shape;
  uint32_t videoThrough, audioThrough;  // how far every viewer must get: 6 seconds of stream

  friend std::ostream& operator<<(std::ostream& out, const ImpairedCase& c) {
    return out << c.name;
  }
};

class RelayImpairedTest : public RelayTest, public ::testing::WithParamInterface<ImpairedCase> {};

// Loss, duplication, reordering and delay on every socket: the server's (towards the heads)
// and the clients' (relays to the members, acknowledgements, joins). What is lost is reported,
// not judged; what the design guarantees is checked: every sample played is one that was sent,
// whole, and no client plays a sample twice or out of order. The lively stream turns the ring
// over faster than a slot could be sent again; the sparse one leaves room for resends, which
// bring late copies and duplicates of their own.
TEST_P(RelayImpairedTest, PathsLoseButNeverDamageOrReorder) {
  const ImpairedCase& c = GetParam();
  const net::ImpairmentConfig impairment = {.dropRate = 0.02,
                                            .duplicateRate = 0.02,
                                            .reorderRate = 0.02,
                                            .minDelayMs = 0,
                                            .maxDelayMs = 3,
                                            .maxHoldMs = 200};
  net::ImpairedSocketFactory serverSockets(SystemSockets(), impairment, 11);
  net::ImpairedSocketFactory clientSockets(SystemSockets(), impairment, 23);
  Broadcast broadcast(
      {.routes = 2, .clientsPerRoute = 3, .shape = c.shape, .sockets = &serverSockets});
  ASSERT_TRUE(broadcast.started());
  std::vector<std::unique_ptr<Viewer>> viewers =
      StartViewers(&broadcast, 6, &clientSockets, /*attempts=*/5);
  ASSERT_EQ(viewers.size(), 6u);

  broadcast.StartStream();
  for (size_t i = 0; i < viewers.size(); ++i) {
    ASSERT_TRUE(viewers[i]->WaitForNumbers(c.videoThrough, c.audioThrough))
        << "viewer " << i << ": video " << Summarise(viewers[i]->video()) << "; audio "
        << Summarise(viewers[i]->audio()) << "; " << broadcast.failure();
  }
  broadcast.StopStream();

  const server::ChannelStats& server = broadcast.channel().stats;
  std::ostringstream serverReport;
  serverReport << server.slotsSent << " slots sent to routes, " << server.resends << " resends, "
               << server.acks << " acknowledgements";
  std::cout << "server: " << serverReport.str() << "\n";
  RecordProperty("server", serverReport.str());
  for (size_t i = 0; i < viewers.size(); ++i) {
    const PlayedSummary video = Summarise(viewers[i]->video());
    const PlayedSummary audio = Summarise(viewers[i]->audio());
    const std::string who = "viewer " + std::to_string(i);
    for (const PlayedSummary* s : {&video, &audio}) {
      EXPECT_GT(s->count, 0u) << who;
      EXPECT_EQ(s->damaged, 0u) << who << ": " << *s;
      EXPECT_EQ(s->outOfOrder, 0u) << who << ": " << *s;
    }
    std::ostringstream report;
    report << "video lost " << video.missing << " of " << video.last - video.first + 1
           << ", audio lost " << audio.missing << " of " << audio.last - audio.first + 1
           << ", duplicates dropped " << viewers[i]->channel().bufferStats()->duplicates;
    std::cout << who << ": " << report.str() << "\n";
    RecordProperty("viewer" + std::to_string(i), report.str());
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, RelayImpairedTest,
                         ::testing::Values(ImpairedCase{"Lively", kLively, 150, 300},
                                           ImpairedCase{"Sparse", kSparse, 60, 120}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that listens on every address answers from the address the kernel picks: the client
// asked 127.0.0.2 and hears from 127.0.0.1. It plays the stream from there, and a RouteDatagram
// from any other address or port is neither acknowledged nor relayed nor played.
TEST_F(RelayTest, ServerOnAnyAddressIsHeardOnlyFromWhereItAnswered) {
  // Keeps the log of each socket it makes; the sockets belong to the client's channel.
  class RecordingSockets final : public net::SocketFactory {
   public:
    std::unique_ptr<net::UdpSocket> CreateUdpSocket() override {
      auto socket = std::make_unique<client::testing::RecordingSocket>(net::OpenSystemUdpSocket());
      last_ = socket.get();
      return socket;
    }
    client::testing::RecordingSocket* last() const { return last_; }

   private:
    client::testing::RecordingSocket* last_ = nullptr;
  };

  Broadcast broadcast({.bind = "0.0.0.0", .routes = 1, .clientsPerRoute = 1, .shape = kSparse});
  ASSERT_TRUE(broadcast.started());
  RecordingSockets sockets;
  Viewer viewer(&broadcast, "127.0.0.2", &sockets);
  ASSERT_TRUE(viewer.playing());
  EXPECT_EQ(viewer.channel().routeSource(),
            (net::SocketAddress{net::InetAddr("127.0.0.1"), htons(broadcast.port())}));
  ASSERT_TRUE(broadcast.WaitForMembers(1));
  broadcast.StartStream();
  ASSERT_TRUE(viewer.WaitForNumbers(10, 20)) << broadcast.failure();

  // Strangers on other addresses and ports send a RouteDatagram that would have the client
  // relay to a victim and play a video sample far ahead of the stream.
  std::optional<net::SocketAddress> client = viewer.address();
  ASSERT_TRUE(client);
  std::unique_ptr<net::UdpSocket> victim = net::testing::BoundLoopbackSocket();
  ASSERT_TRUE(victim);
  const net::SocketAddress victimAddress = *victim->LocalAddress();
  const protocol::Peer victimPeer{victimAddress.address, victimAddress.port};
  std::vector<std::vector<uint8_t>> forged;
  for (const char* stranger : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
    std::unique_ptr<net::UdpSocket> socket = net::OpenSystemUdpSocket();
    ASSERT_TRUE(socket && socket->Bind({net::InetAddr(stranger), 0})) << stranger;
    std::vector<uint8_t> content(protocol::ChunkHeaderSize + 100, 0x5A);
    protocol::WriteChunkHeader(
        {.ChunkNumber = 1,
         .TypeAndFlags = protocol::MakeTypeAndFlags(protocol::ChunkTypeVideo, true, false, false),
         .TypeAndIndex = 1'000'000 + static_cast<uint32_t>(forged.size()),
         .StartTickCount = broadcast.tick(),
         .RemainingLength = 100},
        content);
    std::vector<uint8_t> datagram(protocol::DatagramMax);
    datagram.resize(protocol::BuildRouteDatagram({&victimPeer, 1}, content, datagram));
    ASSERT_GT(datagram.size(), 0u);
    ASSERT_EQ(socket->SendTo(datagram.data(), datagram.size(), *client),
              static_cast<int>(datagram.size()));
    forged.push_back(content);
  }
  // The client has taken all three off its socket, and run a whole pass after that.
  const auto receivedAll = [&] {
    size_t seen = 0;
    for (const client::testing::SocketEvent& event : sockets.last()->events()) {
      if (event.kind != client::testing::SocketEvent::Kind::kReceive) continue;
      for (const std::vector<uint8_t>& content : forged) {
        if (event.bytes.size() >= content.size() &&
            std::equal(content.begin(), content.end(), event.bytes.end() - content.size())) {
          ++seen;
        }
      }
    }
    return seen == forged.size();
  };
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!receivedAll()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the forged datagrams never arrived";
    viewer.clock().WaitForSleeps(viewer.clock().Sleeps() + 1, kPatience);
  }
  ASSERT_TRUE(viewer.clock().WaitForSleeps(viewer.clock().Sleeps() + 2, kPatience));

  for (const client::testing::SocketEvent& event : sockets.last()->sends()) {
    EXPECT_NE(event.peer, victimAddress) << "relayed a stranger's RouteDatagram";
    for (const std::vector<uint8_t>& content : forged) {
      EXPECT_FALSE(event.bytes.size() == protocol::SlotAckSize &&
                   std::equal(event.bytes.begin(), event.bytes.end(), content.begin()))
          << "acknowledged a stranger's RouteDatagram";
    }
  }
  EXPECT_FALSE(victim->IsReadable());

  // The stream plays on as before: the forged sample was not stored, or everything after it
  // would have been dropped as older.
  const uint32_t videoThrough = broadcast.videoAdded() + 10;
  const uint32_t audioThrough = broadcast.audioAdded() + 20;
  ASSERT_TRUE(viewer.WaitForNumbers(videoThrough, audioThrough))
      << Summarise(viewer.video()) << "; " << broadcast.failure();
  broadcast.StopStream();
  ExpectWholeStream(viewer.video(), videoThrough, "video");
  ExpectWholeStream(viewer.audio(), audioThrough, "audio");
}

}  // namespace
}  // namespace velmora
