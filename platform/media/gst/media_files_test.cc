/*
 * Checks that each generated test media file is readable by GStreamer. One test per media kind
 * creates a two-second file in a temporary folder and inspects it with GstDiscoverer. It checks
 * that the file has exactly the video and audio streams the kind promises and a duration close to
 * two seconds. A separate test checks that an unwritable folder yields an empty path.
 */
#include "platform/media/gst/testing/media_files.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/media/gst/testing/gst_test_init.h"
#include "platform/os/testing/scoped_tmpdir.h"

namespace velmora::testing {
namespace {

class MediaFilesTest : public ::testing::TestWithParam<MediaKind> {
 protected:
  void SetUp() override { InitGstreamerForTest(); }
};

// Every kind makes a file that GStreamer reads back with the expected streams and length.
TEST_P(MediaFilesTest, MakesReadableFile) {
  os::testing::ScopedTmpdir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const MediaKind kind = GetParam();
  const std::string path = MakeMediaFile(kind, tmp.path(), 2);
  ASSERT_FALSE(path.empty());

  GError* error = nullptr;
  // Thirty seconds is only a ceiling for the synchronous discovery.
  GstDiscoverer* discoverer = gst_discoverer_new(30 * GST_SECOND, &error);
  ASSERT_NE(discoverer, nullptr);
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &error);
  g_free(uri);
  // The discoverer's message is printed only when it set an error.
  ASSERT_NE(info, nullptr) << (error != nullptr ? error->message : "");
  EXPECT_EQ(gst_discoverer_info_get_result(info), GST_DISCOVERER_OK);

  GList* video = gst_discoverer_info_get_video_streams(info);
  GList* audio = gst_discoverer_info_get_audio_streams(info);
  // A kind without video or without audio must have no stream of that type, not merely fewer.
  EXPECT_EQ(g_list_length(video), MediaKindHasVideo(kind) ? 1u : 0u);
  EXPECT_EQ(g_list_length(audio), MediaKindHasAudio(kind) ? 1u : 0u);
  gst_discoverer_stream_info_list_free(video);
  gst_discoverer_stream_info_list_free(audio);

  // Encoders and muxers add a few tens of milliseconds of padding at most.
  const GstClockTime duration = gst_discoverer_info_get_duration(info);
  // For a two-second file this accepts 1.8 to 2.3 seconds.
  EXPECT_GE(duration, 1800 * GST_MSECOND);
  EXPECT_LE(duration, 2300 * GST_MSECOND);

  gst_discoverer_info_unref(info);
  g_object_unref(discoverer);
  if (error != nullptr) g_error_free(error);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, MediaFilesTest, ::testing::ValuesIn(kAllMediaKinds),
                         [](const ::testing::TestParamInfo<MediaKind>& param) {
                           return std::string(MediaKindName(param.param));
                         });

TEST(MediaFilesErrorTest, UnwritableFolderGivesEmptyPath) {
  InitGstreamerForTest();
  // Failing to write the file is reported by an empty path, not an exception.
  EXPECT_EQ(MakeMediaFile(MediaKind::kOpusOnlyOgg, "/nonexistent-folder/for/sure", 1), "");
}

}  // namespace
}  // namespace velmora::testing
