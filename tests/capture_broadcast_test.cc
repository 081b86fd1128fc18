// Live capture broadcast by velmora-cast as a real process: the Test Pattern through an H.264
// compressor and the Test Tone through an Opus compressor reach a decoding velmora-watch, which
// decodes both; audio alone works as well.
#include <regex>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "tests/testing/child_process.h"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using velmora::testing::ChildProcess;
using velmora::testing::ExitCode;
using velmora::testing::FreeLoopbackPort;
using velmora::testing::TableFilesIn;

// Returns the integer in the first capture group of `pattern`, or -1 when `out` has no match:
// "decoded 37 pictures" with "decoded (\\d+) pictures" gives 37.
long long Figure(const std::string& out, const char* pattern) {
  std::smatch match;
  return std::regex_search(out, match, std::regex(pattern)) ? std::stoll(match[1]) : -1;
}

class CaptureBroadcastTest : public ::testing::Test {
 protected:
  // Runs velmora-cast --capture with `options` and one decoding viewer; returns the viewer's
  // output.
  std::string Broadcast(std::vector<std::string> options) {
    const std::string port = std::to_string(FreeLoopbackPort());
    std::vector<std::string> args = {"--capture", "--bind",     "127.0.0.1", "--port",
                                     port,        "--duration", "12"};
    args.insert(args.end(), options.begin(), options.end());
    // The cast runs 12 seconds, longer than the viewer's 9, so it is still broadcasting when the
    // viewer ends and must then be stopped by SIGTERM.
    ChildProcess cast(VELMORA_CAST, args);
    // The viewer starts only after the "broadcasting" line, so it never asks for a server that is
    // not listening yet.
    EXPECT_TRUE(cast.WaitForLine([](const std::string& line) {
      return line.starts_with("broadcasting");
    })) << cast.err();
    ChildProcess watch(VELMORA_WATCH, {"127.0.0.1:" + port, "--decode", "--duration", "9"});
    EXPECT_EQ(ExitCode(watch.WaitExit()), 0) << watch.err();
    cast.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(cast.WaitExit()), 0) << cast.err();
    // After a clean exit, no table file may remain in the fixture's temporary folder.
    EXPECT_TRUE(TableFilesIn(tmpdir_.path()).empty());
    return watch.out();
  }

  os::testing::ScopedTmpdir tmpdir_;
};

TEST_F(CaptureBroadcastTest, CompressedTestPatternAndToneAreDecoded) {
  const std::string out =
      Broadcast({"--video-device", "Test Pattern", "--video-encoder", "H.264 (x264)", "--quality",
                 "50", "--audio-device", "Test Tone", "--audio-encoder", "Opus"});
  EXPECT_THAT(out, HasSubstr("subtype H264"));
  // A missing line gives -1, so this fails both when nothing was decoded and when the count is
  // absent.
  EXPECT_GT(Figure(out, "decoded (\\d+) pictures"), 0) << out;
  EXPECT_GT(Figure(out, "(\\d+) audio buffers"), 0) << out;
}

TEST_F(CaptureBroadcastTest, AudioAloneIsBroadcast) {
  const std::string out = Broadcast(
      {"--video-device", "none", "--audio-device", "Test Tone", "--audio-encoder", "Opus"});
  EXPECT_THAT(out, HasSubstr("video: none"));
  // Expecting exactly 0, not just not more than 0, also requires the picture count line to be
  // printed, since an absent line yields -1.
  EXPECT_EQ(Figure(out, "decoded (\\d+) pictures"), 0) << out;
  EXPECT_GT(Figure(out, "(\\d+) audio buffers"), 0) << out;
}

TEST_F(CaptureBroadcastTest, UnknownDevicesAreNamedInTheMessage) {
  ChildProcess cast(VELMORA_CAST, {"--capture", "--video-device", "No Such Camera", "--bind",
                                   "127.0.0.1", "--port", std::to_string(FreeLoopbackPort())});
  // An unknown device fails the start with exit code 1, not the 2 given for a bad command line.
  EXPECT_EQ(ExitCode(cast.WaitExit()), 1);
  EXPECT_THAT(cast.err(), HasSubstr("no video device 'No Such Camera'"));
}

}  // namespace
}  // namespace velmora
