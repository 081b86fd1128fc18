// The mapping against real encoders: the caps they negotiate map to a type, the type survives
// the wire, and the caps a viewer rebuilds from it let a decoder decode the encoded buffers
// without their in-band header packets.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "platform/media/gst/caps_mapping.h"
#include "platform/media/gst/testing/gst_handles.h"
#include "platform/media/media_guids.h"
#include "protocol/media_types_reply.h"
#include "protocol/wire_format.h"

namespace velmora {
namespace {

using testing::BusPtr;
using testing::CapsPtr;
using testing::CapsText;
using testing::ElementPtr;
using testing::MessagePtr;
using testing::SamplePtr;

const auto* const kGstEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::GstEnvironment);

// Guards against a pipeline that neither finishes nor fails; a healthy run takes a second.
constexpr GstClockTime kHangGuard = 120 * GST_SECOND;

struct EncoderCase {
  const char* name;
  const char* source;                 // raw frames or samples, with their caps fixed
  std::vector<const char*> encoders;  // alternatives: the first one installed is used
  const char* after;                  // parser and caps filter, may be empty
  std::vector<const char*> elements;  // other elements the pipeline needs
};

constexpr const char* kVideo =
    "videotestsrc num-buffers=30 ! video/x-raw,format=I420,width=320,height=240,framerate=30/1";
constexpr const char* kAudio = "audiotestsrc num-buffers=30 ! audio/x-raw,rate=44100,channels=2";

const EncoderCase kEncoderCases[] = {
    {"H264",
     kVideo,
     {"x264enc tune=zerolatency"},
     "video/x-h264,profile=baseline ! h264parse config-interval=-1 ! "
     "video/x-h264,stream-format=byte-stream,alignment=au",
     {"h264parse"}},
    {"Mpeg4", kVideo, {"avenc_mpeg4"}, "mpeg4videoparse", {"mpeg4videoparse"}},
    {"Vp8", kVideo, {"vp8enc deadline=1"}, "", {}},
    {"Theora", kVideo, {"theoraenc"}, "", {}},
    {"Mjpeg", kVideo, {"jpegenc"}, "", {}},
    {"I420", kVideo, {"identity"}, "", {}},
    {"Yuy2",
     "videotestsrc num-buffers=5 ! video/x-raw,format=YUY2,width=320,height=240,framerate=30/1",
     {"identity"},
     "",
     {}},
    {"Rgb32",
     "videotestsrc num-buffers=5 ! video/x-raw,format=BGRx,width=320,height=240,framerate=30/1",
     {"identity"},
     "",
     {}},
    {"Rgb24",
     "videotestsrc num-buffers=5 ! video/x-raw,format=BGR,width=322,height=240,framerate=25/1",
     {"identity"},
     "",
     {}},
    {"Aac",
     kAudio,
     {"avenc_aac", "voaacenc", "fdkaacenc"},
     "aacparse ! audio/mpeg,stream-format=raw",
     {"aacparse"}},
    {"Mp3", kAudio, {"lamemp3enc"}, "mpegaudioparse", {"mpegaudioparse"}},
    {"Vorbis", kAudio, {"vorbisenc"}, "", {}},
    {"Opus",
     "audiotestsrc num-buffers=30 ! audio/x-raw,rate=48000,channels=2",
     {"opusenc"},
     "",
     {}},
    {"Pcm",
     "audiotestsrc num-buffers=5 ! audio/x-raw,format=S16LE,rate=48000,channels=2",
     {"identity"},
     "",
     {}},
    {"FloatPcm",
     "audiotestsrc num-buffers=5 ! audio/x-raw,format=F32LE,rate=44100,channels=1",
     {"identity"},
     "",
     {}},
};

bool ElementExists(const std::string& description) {
  const std::string name = description.substr(0, description.find(' '));
  GstElementFactory* factory = gst_element_factory_find(name.c_str());
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
}

// Runs `pipeline` to its end. Empty on success, else what went wrong.
std::string RunToEnd(GstElement* pipeline) {
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return "the pipeline does not start";
  }
  const BusPtr bus(gst_element_get_bus(pipeline));
  const MessagePtr message(gst_bus_timed_pop_filtered(
      bus.get(), kHangGuard, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  if (message == nullptr) return "the pipeline neither ended nor failed";
  if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message.get(), &error, &debug);
    std::string text = std::string(error->message) + " (" + (debug ? debug : "") + ")";
    g_error_free(error);
    g_free(debug);
    return text;
  }
  return "";
}

void PrintTo(const EncoderCase& test, std::ostream* out) { *out << test.name; }

// What an encoder produced: its negotiated caps and its data buffers. Header packets that the
// caps carry as `streamheader` are left out, so that decoding proves the caps alone suffice;
// other buffers flagged as headers (H.264 key frames with SPS and PPS) are data and stay.
struct Encoded {
  CapsPtr caps;
  std::vector<GstBuffer*> buffers;
  ~Encoded() {
    for (GstBuffer* buffer : buffers) gst_buffer_unref(buffer);
  }
};

void Encode(const std::string& description, Encoded* encoded) {
  GError* error = nullptr;
  const ElementPtr pipeline(gst_parse_launch(description.c_str(), &error));
  ASSERT_EQ(error, nullptr) << error->message;
  const ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
  ASSERT_EQ(RunToEnd(pipeline.get()), "") << description;
  while (GstSample* raw = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 0)) {
    const SamplePtr sample(raw);
    if (encoded->caps == nullptr) encoded->caps.reset(gst_caps_ref(gst_sample_get_caps(raw)));
    const bool headers_in_caps =
        gst_structure_has_field(gst_caps_get_structure(encoded->caps.get(), 0), "streamheader");
    GstBuffer* buffer = gst_sample_get_buffer(raw);
    if (!headers_in_caps || !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER)) {
      encoded->buffers.push_back(gst_buffer_ref(buffer));
    }
  }
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  ASSERT_NE(encoded->caps, nullptr);
  ASSERT_FALSE(encoded->buffers.empty());
}

// Counts buffers reaching the sink with decoded (raw) caps.
void CountDecoded(GstElement*, GstBuffer*, GstPad* pad, gpointer counter) {
  const CapsPtr caps(gst_pad_get_current_caps(pad));
  if (caps == nullptr) return;
  const char* name = gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
  if (g_str_equal(name, "video/x-raw") || g_str_equal(name, "audio/x-raw")) {
    ++*static_cast<std::atomic<int>*>(counter);
  }
}

// Feeds `buffers` with `caps` through decodebin; returns how many decoded buffers came out.
int Decode(GstCaps* caps, const std::vector<GstBuffer*>& buffers) {
  GError* error = nullptr;
  const ElementPtr pipeline(
      gst_parse_launch("appsrc name=src format=time ! decodebin ! fakesink name=out sync=false "
                       "signal-handoffs=true",
                       &error));
  EXPECT_EQ(error, nullptr);
  if (error != nullptr) return 0;
  const ElementPtr source(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
  const ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
  std::atomic<int> decoded = 0;
  g_signal_connect(sink.get(), "handoff", G_CALLBACK(CountDecoded), &decoded);
  gst_app_src_set_caps(GST_APP_SRC(source.get()), caps);
  for (GstBuffer* buffer : buffers) {
    gst_app_src_push_buffer(GST_APP_SRC(source.get()), gst_buffer_ref(buffer));
  }
  gst_app_src_end_of_stream(GST_APP_SRC(source.get()));
  EXPECT_EQ(RunToEnd(pipeline.get()), "") << CapsText(caps);
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return decoded.load();
}

class EncoderCapsTest : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderCapsTest, RebuiltCapsDecodeTheEncodedStream) {
  const EncoderCase& test = GetParam();
  const char* encoder = nullptr;
  for (const char* candidate : test.encoders) {
    if (ElementExists(candidate)) {
      encoder = candidate;
      break;
    }
  }
  if (encoder == nullptr) GTEST_SKIP() << "no encoder installed: " << test.encoders[0];
  for (const char* element : test.elements) {
    if (!ElementExists(element)) GTEST_SKIP() << "element not installed: " << element;
  }
  std::string description = std::string(test.source) + " ! " + encoder;
  if (*test.after != '\0') description += std::string(" ! ") + test.after;
  description += " ! appsink name=sink sync=false wait-on-eos=false";

  Encoded encoded;
  ASSERT_NO_FATAL_FAILURE(Encode(description, &encoded));
  SCOPED_TRACE(CapsText(encoded.caps.get()));

  AM_MEDIA_TYPE type = {};
  ASSERT_EQ(MediaTypeFromCaps(encoded.caps.get(), &type), S_OK);
  // Raw samples: a video sample is one whole frame, an audio buffer whole sample frames.
  const size_t buffer_size = gst_buffer_get_size(encoded.buffers[0]);
  if (type.bFixedSizeSamples && type.majortype == MEDIATYPE_Video) {
    EXPECT_EQ(type.lSampleSize, buffer_size);
  } else if (type.bFixedSizeSamples) {
    ASSERT_NE(type.lSampleSize, 0u);
    EXPECT_EQ(buffer_size % type.lSampleSize, 0u);
  }

  // Server to viewer: the type travels in a MediaTypesReply.
  const AM_MEDIA_TYPE none = {};
  const bool video = type.majortype == MEDIATYPE_Video;
  std::vector<uint8_t> datagram(protocol::DatagramMax);
  const size_t length =
      protocol::BuildMediaTypesReply(video ? type : none, video ? none : type, datagram);
  FreeMediaType(type);
  ASSERT_NE(length, 0u);
  AM_MEDIA_TYPE received_video = {};
  AM_MEDIA_TYPE received_audio = {};
  ASSERT_EQ(protocol::ParseMediaTypesReply(std::span(datagram.data(), length), &received_video,
                                           &received_audio),
            S_OK);
  const CapsPtr rebuilt(CapsFromMediaType(video ? received_video : received_audio));
  FreeMediaType(received_video);
  FreeMediaType(received_audio);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_TRUE(gst_caps_is_subset(encoded.caps.get(), rebuilt.get())) << CapsText(rebuilt.get());

  EXPECT_GT(Decode(rebuilt.get(), encoded.buffers), 0) << CapsText(rebuilt.get());
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderCapsTest, ::testing::ValuesIn(kEncoderCases),
                         [](const ::testing::TestParamInfo<EncoderCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velmora
