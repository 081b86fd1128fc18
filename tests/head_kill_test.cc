// A route member killed mid-stream: velmora-cast sends its synthetic stream to one route of five
// velmora-watch viewers, and once they all play, one of them is killed with SIGKILL, so it
// leaves no LeaveNotice. The server goes on naming it the head for every fifth slot until it
// has been silent for 50 seconds; those slots are not acknowledged and go again, after 1000 ms,
// to the next member in turn, which relays them. The other four therefore keep playing, and
// keep nearly every sample.
//
// The stream is kept slow on purpose (ten small samples a second per stream): a slot then closes
// only every half second or so, and the 12-slot ring keeps each slot for some six seconds, long
// enough for the resend. At a high rate the ring would overwrite a slot before its resend was
// due, and the samples sent to the dead member would be lost to the whole route.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "tests/testing/child_process.h"
#include "tests/testing/tool_lines.h"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using velmora::testing::CastStats;
using velmora::testing::ChildProcess;
using velmora::testing::Clock;
using velmora::testing::ExitCode;
using velmora::testing::FreeLoopbackPort;
using velmora::testing::TableFilesIn;
using velmora::testing::WatchProgress;

TEST(HeadKillTest, TheRouteKeepsPlayingWhenOneMemberIsKilled) {
  os::testing::ScopedTmpdir tmpdir;
  const uint16_t port = FreeLoopbackPort();
  constexpr int kViewers = 5;
  const Clock::time_point castSpawned = Clock::now();
  ChildProcess cast(VELMORA_CAST,
                    {"--synthetic", "--bind", "127.0.0.1", "--port", std::to_string(port),
                     "--routes", "1", "--clients-per-route", std::to_string(kViewers), "--fps",
                     "10", "--audio-fps", "10", "--sample-bytes", "300-2000", "--stats"});
  ASSERT_TRUE(cast.WaitForLine([](const std::string& line) { return line.starts_with("t="); }));

  std::vector<std::unique_ptr<ChildProcess>> viewers;
  std::vector<Clock::time_point> spawned;
  for (int i = 0; i < kViewers; ++i) {
    spawned.push_back(Clock::now());
    viewers.push_back(std::make_unique<ChildProcess>(
        VELMORA_WATCH, std::vector<std::string>{"127.0.0.1:" + std::to_string(port)}));
  }
  ASSERT_TRUE(cast.WaitForLine([](const std::string& line) {
    std::optional<CastStats> stats = testing::ParseCastStats(line);
    return stats && stats->clients() == kViewers;
  })) << cast.out();
  for (auto& viewer : viewers) {
    ASSERT_TRUE(viewer->WaitForLine([](const std::string& line) {
      return line.starts_with("buffering ended");
    })) << viewer->out()
        << viewer->err();
  }

  viewers[0]->Signal(SIGKILL);
  const std::optional<int> killed = viewers[0]->WaitExit();
  ASSERT_TRUE(killed && WIFSIGNALED(*killed));
  std::vector<double> killedAt;
  for (const Clock::time_point& at : spawned) killedAt.push_back(testing::SecondsSince(at));
  const double castKilledAt = testing::SecondsSince(castSpawned);

  // What each survivor plays from six seconds after the kill on was sent after it (the buffer
  // holds five). Over the next five seconds it must play on and miss few samples: had nobody
  // resent the dead member's slots, it would miss about one in five.
  for (size_t i = 1; i < viewers.size(); ++i) {
    std::optional<WatchProgress> from = testing::WaitForProgress(*viewers[i], killedAt[i] + 6);
    ASSERT_TRUE(from) << "viewer " << i << " stopped reporting:\n" << viewers[i]->out();
    std::optional<WatchProgress> to = testing::WaitForProgress(*viewers[i], from->seconds + 5);
    ASSERT_TRUE(to) << "viewer " << i << " stopped reporting:\n" << viewers[i]->out();
    EXPECT_GT(to->video, from->video) << viewers[i]->out();
    EXPECT_GT(to->audio, from->audio) << viewers[i]->out();
    const uint64_t played = to->played() - from->played();
    const uint64_t lost = to->lost() - from->lost();
    EXPECT_LE(lost * 10, played) << "viewer " << i << " lost " << lost << " of " << played + lost
                                 << ":\n"
                                 << viewers[i]->out();
  }

  // The repair was the server's doing: it kept resending slots after the kill.
  std::optional<CastStats> afterKill, later;
  cast.WaitForLine([&](const std::string& line) {
    std::optional<CastStats> stats = testing::ParseCastStats(line);
    if (!stats || stats->seconds < castKilledAt + 1) return false;
    if (!afterKill) afterKill = stats;
    later = stats;
    return later->seconds >= afterKill->seconds + 5;
  });
  ASSERT_TRUE(afterKill && later) << cast.out();
  EXPECT_GT(later->resends, afterKill->resends) << cast.out();

  for (size_t i = 1; i < viewers.size(); ++i) viewers[i]->Signal(SIGTERM);
  for (size_t i = 1; i < viewers.size(); ++i) {
    EXPECT_EQ(ExitCode(viewers[i]->WaitExit()), 0) << viewers[i]->err();
    EXPECT_THAT(viewers[i]->out(), HasSubstr(" 0 damaged")) << "viewer " << i;
  }
  cast.Signal(SIGTERM);
  EXPECT_EQ(ExitCode(cast.WaitExit()), 0) << cast.err();
  // Only the killed viewer's sample table is left; the others deleted theirs.
  EXPECT_EQ(TableFilesIn(tmpdir.path()).size(), 1u);
}

}  // namespace
}  // namespace velmora
