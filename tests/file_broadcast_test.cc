// A media file broadcast by velmora-cast to decoding velmora-watch viewers, as real processes on
// 127.0.0.1: the file plays in real time, both viewers decode pictures and sound, and the one
// that joined in the middle shows its first picture within one key-frame interval of the
// samples it plays.
#include <cstdio>
#include <regex>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/media/gst/testing/gst_test_init.h"
#include "platform/media/gst/testing/media_files.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "tests/testing/child_process.h"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using velmora::testing::ChildProcess;
using velmora::testing::ExitCode;
using velmora::testing::FreeLoopbackPort;
using velmora::testing::MediaKind;
using velmora::testing::TableFilesIn;

// The test files have a key frame every 25 pictures; a viewer that joins between two shows its
// first picture by the next one, give or take the pictures in the decoder's pipeline.
constexpr long long kKeyFrameInterval = 25;
constexpr long long kDecoderSlack = 5;
constexpr int kFileSeconds = 14;

// The figures of velmora-watch's last line in --decode mode.
struct Decoded {
  long long pictures = -1;
  long long audioBuffers = -1;
  long long samplesBeforeFirstPicture = -1;
};

Decoded ParseDecoded(const std::string& out) {
  Decoded decoded;
  std::smatch match;
  if (std::regex_search(out, match, std::regex("decoded (\\d+) pictures, (\\d+) audio buffers"))) {
    decoded.pictures = std::stoll(match[1]);
    decoded.audioBuffers = std::stoll(match[2]);
  }
  if (std::regex_search(out, match, std::regex("after (\\d+) video samples"))) {
    decoded.samplesBeforeFirstPicture = std::stoll(match[1]);
  }
  return decoded;
}

class FileBroadcastTest : public ::testing::TestWithParam<MediaKind> {
 protected:
  static void SetUpTestSuite() { velmora::testing::InitGstreamerForTest(); }
  os::testing::ScopedTmpdir tmpdir_;
};

TEST_P(FileBroadcastTest, TwoDecodingViewersOneJoiningMidStream) {
  const std::string file =
      velmora::testing::MakeMediaFile(GetParam(), tmpdir_.path(), kFileSeconds);
  ASSERT_FALSE(file.empty());
  const std::string port = std::to_string(FreeLoopbackPort());
  const auto start = velmora::testing::Clock::now();
  ChildProcess cast(VELMORA_CAST, {"--file", file, "--bind", "127.0.0.1", "--port", port, "--stats",
                                   "--routes", "1", "--clients-per-route", "4"});
  ASSERT_TRUE(
      cast.WaitForLine([](const std::string& line) { return line.starts_with("broadcasting"); }));
  ChildProcess first(VELMORA_WATCH, {"127.0.0.1:" + port, "--decode", "--duration", "11"});
  // The second viewer joins four seconds into the broadcast.
  ASSERT_TRUE(cast.WaitForLine([](const std::string& line) { return line.starts_with("t=4s"); }));
  ChildProcess second(VELMORA_WATCH, {"127.0.0.1:" + port, "--decode", "--duration", "9"});

  for (ChildProcess* viewer : {&first, &second}) {
    EXPECT_EQ(ExitCode(viewer->WaitExit()), 0) << viewer->err();
    const Decoded decoded = ParseDecoded(viewer->out());
    EXPECT_GT(decoded.pictures, 0) << viewer->out();
    EXPECT_GT(decoded.audioBuffers, 0) << viewer->out();
    EXPECT_GE(decoded.samplesBeforeFirstPicture, 0) << viewer->out();
    EXPECT_LE(decoded.samplesBeforeFirstPicture, kKeyFrameInterval + kDecoderSlack)
        << viewer->out();
  }
  EXPECT_EQ(ExitCode(cast.WaitExit()), 0) << cast.err();
  // Played in real time, not at disk speed: the broadcast lasted about as long as the file.
  const double seconds =
      std::chrono::duration<double>(velmora::testing::Clock::now() - start).count();
  EXPECT_GE(seconds, kFileSeconds - 1.0);
  EXPECT_THAT(cast.out(), HasSubstr("too-large=0"));
  EXPECT_TRUE(TableFilesIn(tmpdir_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Files, FileBroadcastTest,
                         ::testing::Values(MediaKind::kH264AacMp4, MediaKind::kVp8VorbisWebm),
                         [](const ::testing::TestParamInfo<MediaKind>& info) {
                           return info.param == MediaKind::kH264AacMp4 ? "H264Aac" : "Vp8Vorbis";
                         });

TEST(FileBroadcastErrorsTest, AFileThatCannotBePlayedEndsWithAMessage) {
  os::testing::ScopedTmpdir tmpdir;
  ChildProcess cast(VELMORA_CAST, {"--file", tmpdir.path() + "/missing.mp4", "--bind", "127.0.0.1",
                                   "--port", std::to_string(FreeLoopbackPort())});
  EXPECT_EQ(ExitCode(cast.WaitExit()), 1);
  EXPECT_THAT(cast.err(), HasSubstr("cannot play"));
  EXPECT_TRUE(TableFilesIn(tmpdir.path()).empty());
}

}  // namespace
}  // namespace velmora
