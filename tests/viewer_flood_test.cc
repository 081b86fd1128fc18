// A viewer under a flood of junk: velmora-cast sends its synthetic stream to a route of three
// velmora-watch viewers, and this test sends one of them thousands of datagrams: random bytes of
// every length a UDP datagram can have, RouteDatagrams from a stranger with peer lists that
// name the other viewers, chunk headers with impossible numbers and lengths, and real slot
// contents from the live stream with bytes changed. The flooded viewer and its route mates go
// on playing, end as they should when asked, and leave no table file behind.
//
// A viewer takes RelayDatagrams from anyone: that is how its route mates reach it. A forged
// chunk that is well formed and carries a sample number nobody played yet is therefore stored
// and played by the flooded viewer, and its checking sink counts it as damaged; that is no
// fault. What a viewer must never do is pass junk on: it relays only RouteDatagrams that come
// from the server, so its route mates see no damaged sample at all.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/net/testing/loopback.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "protocol/route_datagram.h"
#include "protocol/sample_chunk.h"
#include "protocol/wire_format.h"
#include "tests/testing/child_process.h"
#include "tests/testing/stream_spy.h"
#include "tests/testing/tool_lines.h"
#include "tests/testing/udp_ports.h"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using velmora::testing::CastStats;
using velmora::testing::ChildProcess;
using velmora::testing::Clock;
using velmora::testing::ExitCode;
using velmora::testing::FreeLoopbackPort;
using velmora::testing::StreamSpy;
using velmora::testing::TableFilesIn;
using velmora::testing::WatchProgress;

// The largest payload of a UDP datagram over IPv4.
constexpr size_t kUdpMax = 65507;

// Makes the junk from a fixed seed; runs differ only in the live stream it copies.
class JunkMaker {
 public:
  // `peers`: the addresses that forged RouteDatagrams name as route members.
  JunkMaker(const StreamSpy& spy, std::vector<protocol::Peer> peers)
      : spy_(spy), peers_(std::move(peers)) {}

  std::vector<uint8_t> Next() {
    switch (Pick(0, 9)) {
      case 0:
        return RandomBytes(Pick(0, kUdpMax));
      case 1:
        return RandomBytes(Pick(0, 16));
      case 2:
        return RandomBytes(Pick(0, protocol::DatagramMax + 100));
      case 3:
      case 4:
        return ForgedRoute();
      case 5:
      case 6:
        return ForgedChunks();
      default:
        return MutatedContent();
    }
  }

 private:
  size_t Pick(size_t low, size_t high) {
    return std::uniform_int_distribution<size_t>(low, high)(random_);
  }
  template <typename T, size_t N>
  T PickOf(const T (&values)[N]) {
    return values[Pick(0, N - 1)];
  }
  uint8_t Byte() { return static_cast<uint8_t>(Pick(0, 255)); }

  std::vector<uint8_t> RandomBytes(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes) b = Byte();
    return bytes;
  }

  static void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    if (at + 4 > bytes.size()) return;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }

  // A sample number and tick next to where the live stream is, so that a forged chunk competes
  // with real ones; now and then a number that every viewer has played long ago.
  std::pair<uint32_t, uint32_t> NearTheStream(bool audio) {
    const StreamSpy::StreamPosition& at = audio ? spy_.audio() : spy_.video();
    const int64_t number = static_cast<int64_t>(at.number) + static_cast<int64_t>(Pick(0, 40)) - 20;
    const uint32_t tick = at.tick + static_cast<uint32_t>(Pick(0, 8000)) - 6000u;
    if (Pick(0, 9) == 0) return {0, tick};
    return {static_cast<uint32_t>(std::max<int64_t>(number, 1)), tick};
  }

  // One chunk with a header of plausible and impossible values, and a payload that may be
  // shorter or longer than its header claims.
  void AppendForgedChunk(std::vector<uint8_t>& datagram) {
    protocol::SampleChunk header;
    static constexpr uint8_t kChunkNumbers[] = {1, 1, 1, 2, 3, 11, 0, 12, 255};
    header.ChunkNumber = PickOf(kChunkNumbers);
    const bool audio = Pick(0, 1) == 1;
    static constexpr uint8_t kOddFlags[] = {0, 0x0F, 0x80, 0xFF, 0x13};
    header.TypeAndFlags = Pick(0, 4) == 0
                              ? PickOf(kOddFlags)
                              : protocol::MakeTypeAndFlags(
                                    audio ? protocol::ChunkTypeAudio : protocol::ChunkTypeVideo,
                                    Pick(0, 3) == 0, false, false);
    const auto [number, tick] = NearTheStream(audio);
    header.TypeAndIndex = protocol::MakeTypeAndIndex(audio, number);
    static constexpr uint32_t kOddTicks[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    header.StartTickCount = Pick(0, 9) == 0 ? PickOf(kOddTicks) : tick;
    static constexpr uint32_t kLengths[] = {0,     1,      100,    9386,       9387,      9388,
                                            20000, 103257, 103258, 0x7FFFFFFF, 0xFFFFFFFF};
    header.RemainingLength =
        Pick(0, 2) == 0 ? PickOf(kLengths) : static_cast<uint32_t>(Pick(1, 3000));
    // Now and then a number far ahead of the stream.
    if (Pick(0, 9) == 0) {
      static constexpr uint32_t kFarNumbers[] = {0x7FFFFFFF, 0x00FFFFFF, 0x40000000};
      header.TypeAndIndex = protocol::MakeTypeAndIndex(audio, PickOf(kFarNumbers));
    }
    const size_t fair = std::min<size_t>(header.RemainingLength, protocol::ChunkPayloadMax);
    size_t payload = fair;
    switch (Pick(0, 5)) {
      case 0:
        payload = fair > 0 ? fair - 1 : 0;
        break;
      case 1:
        payload = Pick(0, protocol::SlotContentMax);
        break;
      default:
        break;
    }
    const size_t at = datagram.size();
    datagram.resize(at + protocol::ChunkHeaderSize);
    protocol::WriteChunkHeader(header, {datagram.data() + at, protocol::ChunkHeaderSize});
    for (size_t i = 0; i < payload; ++i) datagram.push_back(Byte());
  }

  std::vector<uint8_t> ForgedChunks() {
    std::vector<uint8_t> datagram;
    for (size_t n = Pick(1, 3); n > 0; --n) AppendForgedChunk(datagram);
    return datagram;
  }

  // A real slot content of the live stream with one to three changes: bytes flipped, cut short,
  // lengthened, a chunk number or remaining length made impossible, a later sample number.
  std::vector<uint8_t> MutatedContent() {
    if (spy_.contents().empty()) return ForgedChunks();
    std::vector<uint8_t> content = spy_.contents()[Pick(0, spy_.contents().size() - 1)];
    for (size_t n = Pick(1, 3); n > 0 && !content.empty(); --n) {
      switch (Pick(0, 6)) {
        case 0:
          for (size_t i = Pick(1, 8); i > 0; --i) content[Pick(0, content.size() - 1)] ^= Byte();
          break;
        case 1:
          content.resize(Pick(0, content.size()));
          break;
        case 2:
          for (size_t i = Pick(1, 100); i > 0; --i) content.push_back(Byte());
          break;
        case 3: {
          static constexpr uint8_t kBadNumbers[] = {0, 12, 255};
          content[0] = PickOf(kBadNumbers);
          break;
        }
        case 4: {
          static constexpr uint32_t kBadLengths[] = {0, 9388, 103258, 0x80000000, 0xFFFFFFFF};
          Put32(content, protocol::RemainingLengthOffset, PickOf(kBadLengths));
          break;
        }
        case 5: {
          // The same sample under the next few numbers: fresh to every viewer.
          uint32_t index = 0;
          for (int i = 3; i >= 0; --i) {
            if (protocol::TypeAndIndexOffset + i < content.size()) {
              index = (index << 8) | content[protocol::TypeAndIndexOffset + i];
            }
          }
          Put32(content, protocol::TypeAndIndexOffset, index + static_cast<uint32_t>(Pick(1, 3)));
          break;
        }
        default:
          content[Pick(0, content.size() - 1)] = Byte();
          break;
      }
    }
    return content;
  }

  // A RouteDatagram as only the server may send one, from a stranger: a peer count that is
  // true, too large or absurd, peer entries that name the other viewers, and forged content.
  std::vector<uint8_t> ForgedRoute() {
    static constexpr uint32_t kCounts[] = {0, 1, 2, 3, 99, 100, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    const uint32_t claimed =
        Pick(0, 2) == 0 ? static_cast<uint32_t>(Pick(0, 120)) : PickOf(kCounts);
    const size_t written = Pick(0, 1) == 0 ? std::min<size_t>(claimed, 120) : Pick(0, 120);
    std::vector<uint8_t> datagram(protocol::RouteHeaderSize, 0);
    Put32(datagram, 1, claimed);
    for (size_t i = 0; i < written; ++i) {
      const protocol::Peer peer =
          peers_.empty() ? protocol::Peer{} : peers_[Pick(0, peers_.size() - 1)];
      const uint8_t* address = reinterpret_cast<const uint8_t*>(&peer.address);
      const uint8_t* port = reinterpret_cast<const uint8_t*>(&peer.port);
      datagram.insert(datagram.end(), address, address + 4);
      datagram.insert(datagram.end(), port, port + 2);
    }
    const std::vector<uint8_t> content = Pick(0, 1) == 0 ? ForgedChunks() : MutatedContent();
    datagram.insert(datagram.end(), content.begin(), content.end());
    if (datagram.size() > kUdpMax) datagram.resize(kUdpMax);
    return datagram;
  }

  const StreamSpy& spy_;
  const std::vector<protocol::Peer> peers_;
  std::mt19937 random_{20261212};
};

TEST(ViewerFloodTest, JunkAtOneViewerNeitherStopsItNorReachesItsRouteMates) {
  os::testing::ScopedTmpdir tmpdir;
  const uint16_t port = FreeLoopbackPort();
  constexpr int kPerRoute = 3;
  // Route 0 for the viewers; route 1 for the test's spy, which learns the live stream from it.
  ChildProcess cast(VELMORA_CAST,
                    {"--synthetic", "--bind", "127.0.0.1", "--port", std::to_string(port),
                     "--routes", "2", "--clients-per-route", std::to_string(kPerRoute), "--fps",
                     "25", "--audio-fps", "50", "--sample-bytes", "500-6000", "--stats"});
  ASSERT_TRUE(cast.WaitForLine([](const std::string& line) { return line.starts_with("t="); }));

  std::vector<std::unique_ptr<ChildProcess>> viewers;
  std::vector<Clock::time_point> spawned;
  for (int i = 0; i < kPerRoute; ++i) {
    spawned.push_back(Clock::now());
    viewers.push_back(std::make_unique<ChildProcess>(
        VELMORA_WATCH, std::vector<std::string>{"127.0.0.1:" + std::to_string(port)}));
  }
  std::vector<protocol::Peer> viewerPeers;
  for (auto& viewer : viewers) {
    ASSERT_TRUE(viewer->WaitForLine([](const std::string& line) {
      return line.starts_with("joined");
    })) << viewer->err();
    const std::vector<uint16_t> ports = testing::UdpPortsOf(viewer->pid());
    ASSERT_EQ(ports.size(), 1u);
    viewerPeers.push_back({net::testing::Loopback().address, htons(ports[0])});
  }
  ASSERT_TRUE(cast.WaitForLine([](const std::string& line) {
    std::optional<CastStats> stats = testing::ParseCastStats(line);
    return stats && stats->routeMembers.size() == 2 && stats->routeMembers[0] == kPerRoute;
  })) << cast.out();

  StreamSpy spy;
  ASSERT_TRUE(spy.ok());
  ASSERT_TRUE(spy.Join(port));
  ASSERT_TRUE(spy.WaitForContent(testing::kPatience));
  for (auto& viewer : viewers) {
    ASSERT_TRUE(viewer->WaitForLine([](const std::string& line) {
      return line.starts_with("buffering ended");
    })) << viewer->out();
  }

  // 6000 datagrams at viewer 0, two a millisecond at most; a set number, not a set time, so
  // that a slow machine sends as much junk as a quick one.
  ChildProcess& flooded = *viewers[0];
  JunkMaker junk(spy, viewerPeers);
  const net::SocketAddress target{viewerPeers[0].address, viewerPeers[0].port};
  size_t sent = 0;
  for (int round = 0; round < 3000; ++round) {
    spy.Poll();
    for (int i = 0; i < 2; ++i) {
      const std::vector<uint8_t> datagram = junk.Next();
      if (spy.socket().SendTo(datagram.data(), datagram.size(), target) >= 0) ++sent;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  spy.Leave();
  EXPECT_GT(sent, 5000u);

  // Every viewer plays on after the flood: its counts grow past a line printed after the
  // flood ended.
  for (size_t i = 0; i < viewers.size(); ++i) {
    std::optional<WatchProgress> after = testing::WaitForProgressAfterNow(*viewers[i], spawned[i]);
    ASSERT_TRUE(after) << "viewer " << i << " stopped reporting:\n" << viewers[i]->out();
    EXPECT_TRUE(testing::WaitForMorePlayed(*viewers[i], *after, 10))
        << "viewer " << i << " stopped playing:\n"
        << viewers[i]->out();
  }

  for (auto& viewer : viewers) viewer->Signal(SIGTERM);
  const int floodedExit = ExitCode(flooded.WaitExit());
  // 3 says that forged samples were played, which a flooded viewer may do.
  EXPECT_TRUE(floodedExit == 0 || floodedExit == 3) << floodedExit << "\n" << flooded.err();
  EXPECT_THAT(flooded.out(), HasSubstr("samples played"));
  for (size_t i = 1; i < viewers.size(); ++i) {
    EXPECT_EQ(ExitCode(viewers[i]->WaitExit()), 0) << viewers[i]->err();
    EXPECT_THAT(viewers[i]->out(), HasSubstr(" 0 damaged")) << "route mate " << i;
  }

  cast.Signal(SIGTERM);
  EXPECT_EQ(ExitCode(cast.WaitExit()), 0) << cast.err();
  for (const CastStats& stats : testing::AllCastStats(cast.out())) {
    for (int members : stats.routeMembers) EXPECT_LE(members, kPerRoute) << cast.out();
  }
  EXPECT_TRUE(TableFilesIn(tmpdir.path()).empty());
}

}  // namespace
}  // namespace velmora
