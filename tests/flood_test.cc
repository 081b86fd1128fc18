// A broadcaster under a flood of junk: while velmora-cast sends its synthetic stream to a
// velmora-watch viewer, this test sends its port thousands of random datagrams (random lengths
// up to the largest a UDP datagram can be, random bytes, and commands and route markers with
// random tails). The broadcaster neither crashes nor hangs, the viewer keeps playing whole
// samples, and both end as they should, leaving no table file behind.
#include <atomic>
#include <random>
#include <regex>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/net/testing/loopback.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "protocol/wire_format.h"
#include "tests/testing/child_process.h"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using velmora::testing::ChildProcess;
using velmora::testing::ExitCode;
using velmora::testing::FreeLoopbackPort;
using velmora::testing::TableFilesIn;

// The largest payload of a UDP datagram over IPv4.
constexpr size_t kUdpMax = 65507;

// One junk datagram: mostly short, now and then up to the largest; a third start like something
// the broadcaster knows (a command byte, or a route marker) so that they get past a first look.
std::vector<uint8_t> Junk(std::mt19937& random) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> byte(0, 255);
  const int k = kind(random);
  size_t length;
  if (k == 0) {
    length = std::uniform_int_distribution<size_t>(0, kUdpMax)(random);
  } else if (k < 4) {
    length = std::uniform_int_distribution<size_t>(0, 16)(random);
  } else {
    length = std::uniform_int_distribution<size_t>(0, protocol::DatagramMax + 100)(random);
  }
  std::vector<uint8_t> datagram(length);
  for (uint8_t& b : datagram) b = static_cast<uint8_t>(byte(random));
  if (!datagram.empty() && k >= 7) {
    static constexpr uint8_t kKnown[] = {protocol::RouteDatagramMarker,
                                         protocol::MediaTypesRequestCommand,
                                         protocol::JoinRequestCommand};
    datagram[0] = kKnown[byte(random) % 3];
  }
  return datagram;
}

TEST(FloodTest, JunkAtTheBroadcasterNeitherStopsItNorReachesTheViewer) {
  os::testing::ScopedTmpdir tmpdir;
  const uint16_t port = FreeLoopbackPort();
  ChildProcess cast(VELMORA_CAST, {"--synthetic", "--bind", "127.0.0.1", "--port",
                                   std::to_string(port), "--routes", "1", "--clients-per-route",
                                   "100", "--fps", "25", "--audio-fps", "50", "--stats"});
  ASSERT_TRUE(cast.WaitForLine([](const std::string& line) { return line.starts_with("t="); }));
  ChildProcess watch(VELMORA_WATCH, {"127.0.0.1:" + std::to_string(port), "--duration", "10"});

  // About 2000 junk datagrams a second for 5 seconds, from one socket of this process.
  std::atomic<size_t> sent{0};
  std::thread flooder([port, &sent] {
    std::unique_ptr<net::UdpSocket> socket = net::testing::BoundLoopbackSocket();
    if (!socket) return;
    std::mt19937 random(20261212);
    const net::SocketAddress to = net::testing::Loopback(htons(port));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      for (int i = 0; i < 2; ++i) {
        const std::vector<uint8_t> datagram = Junk(random);
        if (socket->SendTo(datagram.data(), datagram.size(), to) >= 0) ++sent;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Whatever the broadcaster answers (a junk join may be taken) is read and dropped.
      while (net::testing::Receive(*socket, nullptr, 0)) {
      }
    }
  });
  flooder.join();
  EXPECT_GT(sent.load(), 1000u);

  EXPECT_EQ(ExitCode(watch.WaitExit()), 0) << watch.err();
  EXPECT_THAT(watch.out(), HasSubstr(" 0 damaged"));
  std::smatch played;
  const std::string out = watch.out();
  ASSERT_TRUE(std::regex_search(out, played, std::regex("video (\\d+), audio (\\d+) samples")))
      << out;
  EXPECT_GT(std::stoll(played[1]), 0) << out;
  EXPECT_GT(std::stoll(played[2]), 0) << out;

  // Still answering after the flood: it stops cleanly on request.
  cast.Signal(SIGTERM);
  EXPECT_EQ(ExitCode(cast.WaitExit()), 0) << cast.err();
  EXPECT_TRUE(TableFilesIn(tmpdir.path()).empty());
}

}  // namespace
}  // namespace velmora
