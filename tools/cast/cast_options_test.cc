// The headless broadcaster's command line: defaults, every option, and the errors that must
// end it with a one-line message.
#include "tools/cast/cast_options.h"

#include "gtest/gtest.h"

namespace velmora::tools {
namespace {

// Only a source is given, so each field checked keeps the default declared in CastOptions.
TEST(CastOptionsTest, DefaultsAreTheServersOwn) {
  CastOptions options;
  std::string error;
  ASSERT_EQ(ParseCastOptions({"--synthetic"}, &options, &error), ParseResult::kRun);
  EXPECT_EQ(options.port, 8425);
  EXPECT_EQ(options.routes, 4);
  EXPECT_EQ(options.clientsPerRoute, 40);
  EXPECT_EQ(options.bind, "0.0.0.0");
  EXPECT_EQ(options.audioFps, 0u);
  EXPECT_FALSE(options.stats);
}

TEST(CastOptionsTest, EveryOptionIsTaken) {
  CastOptions options;
  std::string error;
  // One command line with every synthetic-mode option; the impairment list is checked only through
  // its drop rate and its seed.
  ASSERT_EQ(ParseCastOptions({"--synthetic", "--bind",          "127.0.0.1", "--port",
                              "9000",        "--routes",        "10",        "--clients-per-route",
                              "100",         "--fps",           "60",        "--sample-bytes",
                              "200-9000",    "--audio-fps",     "50",        "--duration",
                              "2.5",         "--stats",         "--dump",    "out.txt",
                              "--impair",    "drop=0.05,seed=9"},
                             &options, &error),
            ParseResult::kRun)
      << error;
  EXPECT_EQ(options.bind, "127.0.0.1");
  EXPECT_EQ(options.port, 9000);
  EXPECT_EQ(options.routes, 10);
  EXPECT_EQ(options.clientsPerRoute, 100);
  EXPECT_EQ(options.fps, 60u);
  EXPECT_EQ(options.minSampleBytes, 200u);
  EXPECT_EQ(options.maxSampleBytes, 9000u);
  EXPECT_EQ(options.audioFps, 50u);
  EXPECT_DOUBLE_EQ(options.durationSeconds, 2.5);
  EXPECT_TRUE(options.stats);
  EXPECT_EQ(options.dumpPath, "out.txt");
  EXPECT_TRUE(options.impaired);
  EXPECT_DOUBLE_EQ(options.impairment.dropRate, 0.05);
  EXPECT_EQ(options.seed, 9u);

  // Reuses the same CastOptions: this parse overwrites only the sample sizes, and a single N sets
  // both ends to it.
  ASSERT_EQ(ParseCastOptions({"--synthetic", "--sample-bytes", "103258"}, &options, &error),
            ParseResult::kRun);
  EXPECT_EQ(options.minSampleBytes, 103258u);
  EXPECT_EQ(options.maxSampleBytes, 103258u);

  CastOptions captureOptions;
  // Device and encoder choices stay as the text given: the index '0' and the name 'none' are not
  // interpreted by the parser.
  ASSERT_EQ(ParseCastOptions({"--capture", "--video-device", "Test Pattern", "--audio-device",
                              "none", "--video-encoder", "0", "--quality", "80", "--audio-encoder",
                              "Opus", "--audio-format", "2"},
                             &captureOptions, &error),
            ParseResult::kRun);
  EXPECT_TRUE(captureOptions.capture);
  EXPECT_EQ(captureOptions.videoDevice, "Test Pattern");
  EXPECT_EQ(captureOptions.audioDevice, "none");
  EXPECT_EQ(captureOptions.videoEncoder, "0");
  EXPECT_EQ(captureOptions.quality, 80);
  EXPECT_EQ(captureOptions.audioEncoder, "Opus");
  EXPECT_EQ(captureOptions.audioFormat, 2);
  CastOptions listOptions;
  // --list-devices alone is the one accepted command line without a source.
  ASSERT_EQ(ParseCastOptions({"--list-devices"}, &listOptions, &error), ParseResult::kRun);
  EXPECT_TRUE(listOptions.listDevices);

  CastOptions fileOptions;
  // --file alone is a source, and --stats goes with it as with any source.
  ASSERT_EQ(ParseCastOptions({"--file", "clip.mp4", "--stats"}, &fileOptions, &error),
            ParseResult::kRun);
  EXPECT_EQ(fileOptions.filePath, "clip.mp4");
  EXPECT_FALSE(fileOptions.synthetic);
}

TEST(CastOptionsTest, BadCommandLinesAreRefusedWithAMessage) {
  // Each line must be refused: no source ({} and '--port 8425'), missing or out-of-range values,
  // two sources, options paired with the wrong source, a 260-character path one over the limit,
  // and impairment lists the impairment parser refuses.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--port", "8425"},
      {"--synthetic", "--port"},
      {"--synthetic", "--port", "0"},
      {"--synthetic", "--port", "65536"},
      {"--synthetic", "--port", "12ab"},
      {"--synthetic", "--routes", "0"},
      {"--synthetic", "--routes", "11"},
      {"--synthetic", "--clients-per-route", "101"},
      {"--synthetic", "--fps", "0"},
      {"--synthetic", "--sample-bytes", "0"},
      {"--synthetic", "--sample-bytes", "500-100"},
      {"--synthetic", "--sample-bytes", "5-"},
      {"--synthetic", "--duration", "-1"},
      {"--synthetic", "--duration", "soon"},
      {"--synthetic", "--dump", ""},
      {"--synthetic", "--colour"},
      {"--synthetic", "--file", "clip.mp4"},
      {"--file"},
      {"--file", ""},
      {"--synthetic", "--no-playback"},
      {"--synthetic", "--capture"},
      {"--file", "a.mp4", "--capture"},
      {"--video-device", "0"},
      {"--synthetic", "--quality", "5"},
      {"--capture", "--quality", "101"},
      {"--capture", "--audio-format", "x"},
      {"--capture", "--video-encoder", ""},
      {"--list-devices", "--capture"},
      {"--file", std::string(260, 'a')},
      {"--synthetic", "--impair", "drop=2"},
      {"--synthetic", "--impair", ""},
      {"--file", "a.mp4", "--impair", "drop=0.1"},
  };
  for (const auto& args : cases) {
    // A fresh CastOptions for each case, so nothing carries over from the case before.
    CastOptions options;
    std::string error;
    EXPECT_EQ(ParseCastOptions(args, &options, &error), ParseResult::kError)
        << ::testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
    // main prints the message followed by its own newline, so the message itself must be one line.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  CastOptions options;
  std::string error;
  // Help needs no source: the check for one is never reached.
  EXPECT_EQ(ParseCastOptions({"--help"}, &options, &error), ParseResult::kHelp);
}

}  // namespace
}  // namespace velmora::tools
