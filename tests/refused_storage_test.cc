// A viewer whose disk refuses its samples: one of three velmora-watch viewers of a route runs
// with a cap on the size of the files it may write, so its sample table cannot grow past a few
// samples and a write fails as on a full disk. That viewer says so, tells the server it leaves
// and receives nothing more; the server drops it from the route and does not take it back; the
// other two keep playing. Everyone still ends cleanly and no table file is left.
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
using velmora::testing::ChildLimits;
using velmora::testing::ChildProcess;
using velmora::testing::Clock;
using velmora::testing::ExitCode;
using velmora::testing::FreeLoopbackPort;
using velmora::testing::TableFilesIn;
using velmora::testing::WatchProgress;

// Room for the table's header and a few samples, far less than the 5 seconds it buffers.
constexpr rlim_t kFullDisk = 64 * 1024;

TEST(RefusedStorageTest, AViewerThatCannotStoreLeavesAndItsRouteMatesPlayOn) {
  os::testing::ScopedTmpdir tmpdir;
  const uint16_t port = FreeLoopbackPort();
  const Clock::time_point castSpawned = Clock::now();
  ChildProcess cast(VELMORA_CAST,
                    {"--synthetic", "--bind", "127.0.0.1", "--port", std::to_string(port),
                     "--routes", "1", "--clients-per-route", "3", "--fps", "25", "--audio-fps",
                     "50", "--sample-bytes", "500-6000", "--stats"});
  ASSERT_TRUE(cast.WaitForLine([](const std::string& line) { return line.starts_with("t="); }));

  // The mates first, so that the full viewer finds them in its route.
  const std::string address = "127.0.0.1:" + std::to_string(port);
  std::vector<std::unique_ptr<ChildProcess>> mates;
  std::vector<Clock::time_point> spawned;
  for (int i = 0; i < 2; ++i) {
    spawned.push_back(Clock::now());
    mates.push_back(
        std::make_unique<ChildProcess>(VELMORA_WATCH, std::vector<std::string>{address}));
  }
  ASSERT_TRUE(cast.WaitForLine([](const std::string& line) {
    std::optional<CastStats> stats = testing::ParseCastStats(line);
    return stats && stats->clients() == 2;
  })) << cast.out();
  ChildProcess full(VELMORA_WATCH, {address}, ChildLimits{.fileSizeLimit = kFullDisk});
  ASSERT_TRUE(full.WaitForLine([](const std::string& line) {
    return line.starts_with("receiving stopped");
  })) << full.out()
      << full.err();

  // The server dropped it at once: without its LeaveNotice it would count it for 50 seconds.
  // Nor does it come back, as it sends no more JoinRequests.
  const double castStoppedAt = testing::SecondsSince(castSpawned);
  std::optional<CastStats> stats;
  ASSERT_TRUE(cast.WaitForLine([&](const std::string& line) {
    stats = testing::ParseCastStats(line);
    return stats && stats->seconds >= castStoppedAt + 1;
  })) << cast.out();
  EXPECT_EQ(stats->clients(), 2) << cast.out();

  // The mates play on after it left.
  for (size_t i = 0; i < mates.size(); ++i) {
    std::optional<WatchProgress> after = testing::WaitForProgressAfterNow(*mates[i], spawned[i]);
    ASSERT_TRUE(after) << "viewer " << i << " stopped reporting:\n" << mates[i]->out();
    EXPECT_TRUE(testing::WaitForMorePlayed(*mates[i], *after, 10))
        << "viewer " << i << " stopped playing:\n"
        << mates[i]->out();
  }
  ASSERT_TRUE(cast.WaitForLine([&](const std::string& line) {
    stats = testing::ParseCastStats(line);
    return stats && stats->seconds >= castStoppedAt + 7;
  })) << cast.out();
  for (const CastStats& line : testing::AllCastStats(cast.out())) {
    if (line.seconds >= castStoppedAt + 1) {
      EXPECT_EQ(line.clients(), 2) << cast.out();
    }
  }

  full.Signal(SIGTERM);
  EXPECT_EQ(ExitCode(full.WaitExit()), 0) << full.err();
  EXPECT_THAT(full.out(), HasSubstr("0 damaged"));
  for (auto& mate : mates) mate->Signal(SIGTERM);
  for (auto& mate : mates) {
    EXPECT_EQ(ExitCode(mate->WaitExit()), 0) << mate->err();
    EXPECT_THAT(mate->out(), HasSubstr(" 0 damaged"));
  }
  cast.Signal(SIGTERM);
  EXPECT_EQ(ExitCode(cast.WaitExit()), 0) << cast.err();
  EXPECT_TRUE(TableFilesIn(tmpdir.path()).empty());
}

}  // namespace
}  // namespace velmora
