// velmora-watch run as a real process, against velmora-cast or against nobody: what it plays
// matches what the broadcaster sent, and its failures end with the promised messages and codes.
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "tests/testing/child_process.h"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using velmora::testing::ChildProcess;
using velmora::testing::CountLines;
using velmora::testing::ExitCode;
using velmora::testing::FreeLoopbackPort;
using velmora::testing::TableFilesIn;

// Reads the file at `path` one line per element, without the newline. A file that cannot be opened
// gives an empty vector, which the size check in the playing test then rejects.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test gets its own scoped temporary directory. The dump files are written into it, and
// TableFilesIn checks that nothing else is left there.
class WatchTest : public ::testing::Test {
 protected:
  os::testing::ScopedTmpdir tmpdir_;
};

// Nothing listens on a freshly found free port, so the viewer's request goes unanswered. The test
// expects exit code 1, exactly this one stderr line, and no table file.
TEST_F(WatchTest, NoServerMeansNoReplyAndExitOne) {
  const uint16_t port = FreeLoopbackPort();
  ChildProcess watch(VELMORA_WATCH, {"127.0.0.1:" + std::to_string(port)});
  EXPECT_EQ(ExitCode(watch.WaitExit()), 1);
  EXPECT_EQ(watch.err(), "velmora-watch: no reply from 127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_TRUE(TableFilesIn(tmpdir_.path()).empty());
}

// A name under the reserved .invalid domain never resolves. The test only requires that the error
// names the host.
TEST_F(WatchTest, UnknownNameExitsOne) {
  ChildProcess watch(VELMORA_WATCH, {"no-such-host.invalid:8425"});
  EXPECT_EQ(ExitCode(watch.WaitExit()), 1);
  EXPECT_THAT(watch.err(), HasSubstr("no-such-host.invalid"));
}

// Each case must exit 2 with exactly one stderr line and nothing on stdout. The cases cover a
// missing address, ports 0 and 65536, a non-numeric port, an empty host, two addresses, a zero or
// missing duration, out-of-range or unknown impair settings, and an unknown flag.
TEST_F(WatchTest, BadCommandLinesExitTwoWithOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"127.0.0.1:0"},
      {"127.0.0.1:65536"},
      {"127.0.0.1:port"},
      {":8425"},
      {"a", "b"},
      {"127.0.0.1", "--duration", "0"},
      {"127.0.0.1", "--duration"},
      {"127.0.0.1", "--impair", "drop=2"},
      {"127.0.0.1", "--impair", "lose=0.1"},
      {"127.0.0.1", "--loud"},
  };
  for (const auto& args : cases) {
    ChildProcess watch(VELMORA_WATCH, args);
    EXPECT_EQ(ExitCode(watch.WaitExit()), 2) << ::testing::PrintToString(args);
    EXPECT_EQ(CountLines(watch.err()), 1u) << watch.err();
    EXPECT_TRUE(watch.out().empty());
  }
}

TEST_F(WatchTest, PlaysWhatTheBroadcasterSentInOrder) {
  const uint16_t port = FreeLoopbackPort();
  const std::string castDump = tmpdir_.path() + "/cast.dump";
  const std::string watchDump = tmpdir_.path() + "/watch.dump";
  ChildProcess cast(
      VELMORA_CAST,
      {"--synthetic", "--bind", "127.0.0.1", "--port", std::to_string(port), "--routes", "1",
       "--fps", "30", "--audio-fps", "50", "--sample-bytes", "200-20000", "--dump", castDump});
  // The viewer asks once; it may have to wait for the broadcaster to be up.
  std::optional<int> status;
  std::unique_ptr<ChildProcess> watch;
  // The viewer asks only once, so exit 1 (no reply) means the broadcaster was not up yet, and the
  // test spawns a new viewer. Any other code ends the loop. After 20 straight failures, `status`
  // still holds 1 and the assert below fails.
  for (int attempt = 0; attempt < 20; ++attempt) {
    watch = std::make_unique<ChildProcess>(
        VELMORA_WATCH, std::vector<std::string>{"127.0.0.1:" + std::to_string(port), "--duration",
                                                "8", "--dump", watchDump});
    status = watch->WaitExit();
    if (ExitCode(status) != 1) break;
  }
  // The broadcaster is stopped and reaped before the viewer's result is asserted. This way a
  // failed assert does not skip shutting it down, and the cast dump is complete before it is read.
  cast.Signal(SIGTERM);
  EXPECT_EQ(ExitCode(cast.WaitExit()), 0) << cast.err();
  ASSERT_EQ(ExitCode(status), 0) << watch->err();
  EXPECT_THAT(watch->out(), HasSubstr("subtype VSYN"));
  EXPECT_THAT(watch->out(), HasSubstr("subtype ASYN"));
  EXPECT_THAT(watch->out(), HasSubstr("buffering ended"));
  EXPECT_THAT(watch->out(), HasSubstr(" 0 damaged"));

  // A played dump line must appear verbatim among the sent lines. Its first two fields are the
  // stream letter and the sample index.
  const std::vector<std::string> sent = Lines(castDump);
  const std::set<std::string> sentSet(sent.begin(), sent.end());
  const std::vector<std::string> played = Lines(watchDump);
  // The floor is far below the expected count: 30 video plus 50 audio samples a second.
  ASSERT_GT(played.size(), 50u);  // about 3 seconds of playing at 80 samples a second
  // An unseen stream reads as 0 here, so the first index of each stream must already be above 0.
  std::map<char, long> lastIndex;
  for (const std::string& line : played) {
    EXPECT_TRUE(sentSet.count(line)) << "played but never sent: " << line;
    std::istringstream fields(line);
    char stream;
    long index;
    fields >> stream >> index;
    // Indices must rise strictly within each stream, which catches both repeats and samples played
    // out of order.
    EXPECT_GT(index, lastIndex[stream]) << line;
    lastIndex[stream] = index;
  }
  EXPECT_GT(lastIndex['V'], 0);
  EXPECT_GT(lastIndex['A'], 0);
  EXPECT_TRUE(TableFilesIn(tmpdir_.path()).empty());
}

}  // namespace
}  // namespace velmora
