// The video compressors between a raw test source and a recording sink: the output type is
// complete when the output connects, the frames decode again, quality moves the sizes, frames
// stay within the system's sample limit, and the settings interfaces do what the server's
// settings dialog relies on.
#include "platform/media/gst/video_compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/media/gst/caps_mapping.h"
#include "platform/media/gst/compressor_catalog.h"
#include "platform/media/gst/decoder_filter.h"
#include "platform/media/gst/testing/encoded_samples.h"
#include "platform/media/gst/testing/filter_chain.h"
#include "platform/media/gst/testing/gst_handles.h"
#include "platform/media/gst/testing/sample_feeder_filter.h"
#include "platform/media/input_pin_base.h"
#include "platform/media/media_guids.h"
#include "platform/media/property_frame.h"
#include "platform/media/video_info_header.h"
#include "platform/media/wide_string.h"

namespace velmora {
namespace {

using testing::EncodedFrame;
using testing::EncodedStream;
using testing::FilterChain;
using testing::FindPin;
using testing::KeepingSink;
using testing::SampleFeederFilter;

// Registered during static initialisation, so the GStreamer environment is set up once, before any
// test in the binary runs.
const auto* const kGstEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::GstEnvironment);

// Encoding failures are recorded as non-fatal, so the test continues with whatever samples were
// produced.
EncodedStream RawVideo(const std::string& description) {
  EncodedStream stream;
  std::string error;
  EXPECT_TRUE(testing::EncodeStream(description, &stream, &error)) << error;
  return stream;
}

// For example, RawSource(10, "ball", 320, 240) gives 10 I420 frames at 320x240 and 30 frames per
// second from videotestsrc.
std::string RawSource(int frames, const char* pattern, int width, int height) {
  return "videotestsrc num-buffers=" + std::to_string(frames) + " pattern=" + pattern +
         " ! video/x-raw,format=I420,width=" + std::to_string(width) +
         ",height=" + std::to_string(height) + ",framerate=30/1";
}

size_t TotalBytes(const std::vector<EncodedFrame>& frames) {
  size_t total = 0;
  for (const EncodedFrame& frame : frames) total += frame.data.size();
  return total;
}

// Returns null unless the type carries a VideoInfo format large enough for the header, so callers
// can assert on it before reading fields.
const VIDEOINFOHEADER* VideoHeader(const AM_MEDIA_TYPE& type) {
  if (type.formattype != FORMAT_VideoInfo || type.cbFormat < sizeof(VIDEOINFOHEADER)) {
    return nullptr;
  }
  return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

// Instantiated over every known encoder (GStreamer is not initialised yet when the suites are
// made); a test of one not available here is skipped.
const VideoEncoderSpec* Available(const VideoEncoderSpec& known) {
  // Matches by factory name only: a known spec counts as available when an available one has the
  // same factory.
  for (const VideoEncoderSpec& spec : AvailableVideoEncoders()) {
    if (spec.factory == known.factory) return &spec;
  }
  return nullptr;
}

// Declares `found` in the test body, so it can be used once per test. An encoder that isn't
// installed skips the test rather than failing it.
#define VELMORA_REQUIRE_ENCODER(spec)                                                \
  const VideoEncoderSpec* found = Available(GetParam());                             \
  if (found == nullptr) GTEST_SKIP() << GetParam().factory << " not available here"; \
  const VideoEncoderSpec& spec = *found

// Test names may contain only letters, digits and underscores, so everything else in the factory
// name is dropped; "a-b" becomes "ab".
std::string EncoderName(const ::testing::TestParamInfo<VideoEncoderSpec>& info) {
  std::string name;
  for (char c : info.param.factory) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

}  // namespace

// Lets gtest print a parameter as its factory name. It sits in velmora so that argument-dependent
// lookup finds it.
void PrintTo(const VideoEncoderSpec& spec, std::ostream* out) { *out << spec.factory; }

namespace {

class VideoCompressorTest : public ::testing::TestWithParam<VideoEncoderSpec> {};

TEST_P(VideoCompressorTest, CompressedFramesDecodeAgain) {
  VELMORA_REQUIRE_ENCODER(spec);
  const EncodedStream raw = RawVideo(testing::I420Video(12));
  ComPtr<VideoCompressor> compressor = VideoCompressor::Create(spec);
  ASSERT_TRUE(compressor);
  FilterChain compress;
  compress.Connect(raw.type, compressor.Get());
  ASSERT_FALSE(HasFatalFailure());

  // The type is complete before anything runs: the mapping makes caps of it.
  EXPECT_EQ(compress.outputType.majortype, MEDIATYPE_Video);
  // The output type is checked before the chain plays, because the caps mapping needs a complete
  // VIDEOINFOHEADER at connect time.
  const VIDEOINFOHEADER* header = VideoHeader(compress.outputType);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->bmiHeader.biWidth, 320);
  // The sign of biHeight only records row order, so only its magnitude is compared.
  EXPECT_EQ(std::abs(header->bmiHeader.biHeight), 240);
  // This is the input's 30 frames per second in 100-nanosecond units: 10,000,000 / 30 rounds down
  // to 333333.
  EXPECT_EQ(header->AvgTimePerFrame, 333333);
  // CapsFromMediaType hands back caps the caller owns, so they are released once their existence
  // is checked.
  GstCaps* caps = CapsFromMediaType(compress.outputType);
  ASSERT_NE(caps, nullptr);
  gst_caps_unref(caps);

  compress.Play(raw.frames);
  const std::vector<EncodedFrame> compressed = compress.sink->frames();
  // There must be one compressed frame per raw frame, and each must carry its input's start time.
  // That holds only if the encoder neither holds back nor reorders frames.
  ASSERT_EQ(compressed.size(), raw.frames.size());
  EXPECT_TRUE(compressed.front().keyFrame);
  for (size_t i = 0; i < compressed.size(); ++i) {
    EXPECT_EQ(compressed[i].start, raw.frames[i].start) << i;
  }

  ComPtr<DecoderFilter> decoder = DecoderFilter::Create();
  FilterChain decode;
  // The decoder connects with the compressor's output type exactly as it was offered, which shows
  // the type alone is enough to decode.
  decode.Connect(compress.outputType, decoder.Get());
  ASSERT_FALSE(HasFatalFailure());
  decode.Play(compressed);
  EXPECT_EQ(decode.sink->frames().size(), raw.frames.size());
}

TEST_P(VideoCompressorTest, UntimedInputGivesUntimedOutput) {
  VELMORA_REQUIRE_ENCODER(spec);
  const EncodedStream raw = RawVideo(testing::I420Video(4));
  ComPtr<VideoCompressor> compressor = VideoCompressor::Create(spec);
  FilterChain chain;
  chain.Connect(raw.type, compressor.Get());
  ASSERT_FALSE(HasFatalFailure());
  // Samples are sent without times, and untimed() counts the output frames that also came out
  // without times.
  chain.Play(raw.frames, /*timed=*/false);
  EXPECT_EQ(chain.sink->frames().size(), raw.frames.size());
  EXPECT_EQ(chain.sink->untimed(), static_cast<int>(raw.frames.size()));
}

TEST_P(VideoCompressorTest, HigherQualityGivesLargerFrames) {
  VELMORA_REQUIRE_ENCODER(spec);
  // This instance serves only to ask GetInfo whether the encoder has a quality setting. Null is
  // passed for every output the test doesn't need.
  ComPtr<VideoCompressor> compressor = VideoCompressor::Create(spec);
  LONG capabilities = 0;
  double defaultQuality = 0;
  ASSERT_EQ(compressor->GetInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                &defaultQuality, &capabilities),
            S_OK);
  if ((capabilities & CompressionCaps_CanQuality) == 0) GTEST_SKIP() << "no quality setting";
  const EncodedStream raw = RawVideo(RawSource(10, "ball", 320, 240));
  size_t sizes[2] = {};
  const double qualities[2] = {0.2, 0.9};
  for (int i = 0; i < 2; ++i) {
    // A new compressor is made for each quality so that nothing set for 0.2 carries over into the
    // 0.9 run.
    ComPtr<VideoCompressor> each = VideoCompressor::Create(spec);
    ASSERT_EQ(each->put_Quality(qualities[i]), S_OK);
    FilterChain chain;
    chain.Connect(raw.type, each.Get());
    ASSERT_FALSE(HasFatalFailure());
    chain.Play(raw.frames);
    sizes[i] = TotalBytes(chain.sink->frames());
  }
  EXPECT_LT(sizes[0], sizes[1]);
}

TEST_P(VideoCompressorTest, ReportsQualityAndKeepsItsRange) {
  VELMORA_REQUIRE_ENCODER(spec);
  ComPtr<VideoCompressor> compressor = VideoCompressor::Create(spec);
  ComPtr<IAMVideoCompression> compression;
  // Queried through the interface, so the test exercises what a client reaches via QueryInterface
  // rather than the class's own overrides.
  ASSERT_EQ(compressor->QueryInterface(IID_IAMVideoCompression, compression.PutVoid()), S_OK);
  LONG capabilities = -1;
  double defaultQuality = -2;
  LONG keyRate = -1;
  LONG pFrames = -1;
  WCHAR description[64] = {};
  // The length is given in bytes: 64 wide characters.
  int descriptionBytes = sizeof description;
  ASSERT_EQ(compression->GetInfo(nullptr, nullptr, description, &descriptionBytes, &keyRate,
                                 &pFrames, &defaultQuality, &capabilities),
            S_OK);
  char name[64] = {};
  // Converts to UTF-8 for comparison, putting '?' in place of anything that can't be converted.
  WideToUtf8(description, name, sizeof name, '?');
  EXPECT_EQ(name, spec.friendlyName);
  const bool canQuality = spec.quality.valueProperty != nullptr;
  EXPECT_EQ((capabilities & CompressionCaps_CanQuality) != 0, canQuality);
  if (!spec.keyFrameProperty.empty()) {
    // The encoders make no B frames, so a key-frame distance of 12 reports 11 P frames per key
    // frame.
    EXPECT_EQ(pFrames, keyRate - 1);
  }

  double quality = 0;
  if (!canQuality) {
    EXPECT_EQ(compression->put_Quality(0.5), E_NOTIMPL);
    return;
  }
  EXPECT_GE(defaultQuality, 0.0);
  EXPECT_LE(defaultQuality, 1.0);
  ASSERT_EQ(compression->get_Quality(&quality), S_OK);
  EXPECT_LT(quality, 0.0);  // not set yet: the default applies
  // Values below 0, above 1 and NaN are all refused. The check after the loop shows that a refused
  // value leaves the stored quality unset.
  for (double bad : {-0.01, 1.01, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(compression->put_Quality(bad), E_INVALIDARG) << bad;
  }
  ASSERT_EQ(compression->get_Quality(&quality), S_OK);
  EXPECT_LT(quality, 0.0);
  for (double good : {0.0, 0.755, 1.0}) {
    ASSERT_EQ(compression->put_Quality(good), S_OK) << good;
    ASSERT_EQ(compression->get_Quality(&quality), S_OK);
    // Exact equality holds because the stored value is returned as given, e.g. 0.755, not the
    // rounded encoder setting.
    EXPECT_EQ(quality, good);
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, VideoCompressorTest, ::testing::ValuesIn(KnownVideoEncoders()),
                         EncoderName);

// Returns null when x264enc isn't installed, and each test using it then skips.
ComPtr<VideoCompressor> X264() {
  for (const VideoEncoderSpec& spec : AvailableVideoEncoders()) {
    if (spec.factory == "x264enc") return VideoCompressor::Create(spec);
  }
  return nullptr;
}

TEST(VideoCompressorQualityTest, X264QualityMapsOntoItsQuantizer) {
  ComPtr<VideoCompressor> compressor = X264();
  if (!compressor) GTEST_SKIP() << "no x264enc";
  const struct {
    double quality;
    const char* quantizer;
  } cases[] = {{0.0, "50"}, {0.2, "44"}, {0.5, "34"}, {1.0, "18"}};
  for (const auto& test : cases) {
    ASSERT_EQ(compressor->put_Quality(test.quality), S_OK);
    LONG count = 0;
    // Encoder properties are read back through the property interface as name and value strings.
    // Each one is freed with FreeElementProperty after it is read.
    ASSERT_EQ(compressor->GetPropertyCount(&count), S_OK);
    std::string quantizer;
    std::string pass;
    for (LONG i = 0; i < count; ++i) {
      ElementProperty property = {};
      ASSERT_EQ(compressor->GetProperty(i, &property), S_OK);
      if (std::string(property.name) == "quantizer") quantizer = property.value;
      if (std::string(property.name) == "pass") pass = property.value;
      FreeElementProperty(&property);
    }
    EXPECT_EQ(quantizer, test.quantizer) << test.quality;
    // Whatever the quality, the mode property must hold the quality mode, since it is set before
    // the value.
    EXPECT_EQ(pass, "qual");
  }
}

// x264's VBV holds even for noise, which nothing compresses; VP8's intra-frame limit cannot
// go below what its coarsest quantizer gives, so it is held to detailed pictures only.
TEST(VideoCompressorFrameSizeTest, FramesStayWithinTheSampleLimit) {
  const struct {
    const char* factory;
    const char* pattern;
  } cases[] = {{"x264enc", "snow"}, {"vp8enc", "pinwheel"}, {"vp8enc", "smpte"}};
  for (const auto& test : cases) {
    const VideoEncoderSpec* spec = nullptr;
    for (const VideoEncoderSpec& each : AvailableVideoEncoders()) {
      if (each.factory == test.factory) spec = &each;
    }
    // An encoder that isn't installed is skipped silently, so the test can pass without checking
    // anything.
    if (spec == nullptr) continue;
    const EncodedStream raw = RawVideo(RawSource(8, test.pattern, 1280, 720));
    ComPtr<VideoCompressor> compressor = VideoCompressor::Create(*spec);
    // The highest quality gives the largest frames, which puts the rate-control limits under the
    // most pressure at 1280x720.
    ASSERT_EQ(compressor->put_Quality(1.0), S_OK);
    FilterChain chain;
    chain.Connect(raw.type, compressor.Get());
    ASSERT_FALSE(HasFatalFailure());
    chain.Play(raw.frames);
    const std::vector<EncodedFrame> frames = chain.sink->frames();
    ASSERT_EQ(frames.size(), raw.frames.size());
    for (const EncodedFrame& frame : frames) {
      EXPECT_LE(frame.data.size(), static_cast<size_t>(kMaxCompressedFrameBytes))
          << test.factory << " " << test.pattern;
    }
  }
}

TEST(VideoCompressorFrameRateTest, DriverMessageSetsTheRateUnlessTheScaleIsZero) {
  ComPtr<VideoCompressor> compressor = X264();
  if (!compressor) GTEST_SKIP() << "no x264enc";
  const EncodedStream raw = RawVideo(testing::I420Video(3));  // 30 frames per second
  const struct {
    DWORD rate;
    DWORD scale;
    REFERENCE_TIME frameTime;
  } cases[] = {{25, 1, 400000}, {1, 0, 333333}, {0, 1, 333333}, {10000000, 333333, 333333}};
  for (const auto& test : cases) {
    ComPtr<VideoCompressor> each = X264();
    ComPtr<SampleFeederFilter> feeder = SampleFeederFilter::Create(raw.type);
    // The input has to be connected before the driver message, since the message only changes caps
    // for a connected input.
    ASSERT_EQ(feeder->ConnectTo(FindPin(each.Get(), u"Input").Get()), S_OK);
    ICCOMPRESSFRAMES frames = {};
    frames.dwRate = test.rate;
    frames.dwScale = test.scale;
    // As the server sends it: after the input connected, before the output.
    EXPECT_EQ(each->SendDriverMessage(ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<LONG_PTR>(&frames),
                                      sizeof frames),
              ICERR_OK);
    ComPtr<KeepingSink> sink = KeepingSink::Create();
    ComPtr<IPin> output = FindPin(each.Get(), u"Output");
    // The output connects after the message, so the frame time it reports already reflects the new
    // rate.
    ASSERT_EQ(output->Connect(sink->input(), nullptr), S_OK);
    AM_MEDIA_TYPE type = {};
    ASSERT_EQ(output->ConnectionMediaType(&type), S_OK);
    const VIDEOINFOHEADER* header = VideoHeader(type);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->AvgTimePerFrame, test.frameTime) << test.rate << "/" << test.scale;
    FreeMediaType(type);
    // Both pins and the feeder are disconnected so that nothing stays connected once each case
    // ends.
    output->Disconnect();
    sink->input()->Disconnect();
    feeder->DisconnectAll();
  }
  ICCOMPRESSFRAMES frames = {};
  // A length of 32 instead of the record's size is refused, as is a null record in the next call.
  // The message must carry the whole ICCOMPRESSFRAMES.
  EXPECT_EQ(compressor->SendDriverMessage(ICM_COMPRESS_FRAMES_INFO,
                                          reinterpret_cast<LONG_PTR>(&frames), 32),
            ICERR_BADPARAM);
  EXPECT_EQ(compressor->SendDriverMessage(ICM_COMPRESS_FRAMES_INFO, 0, sizeof frames),
            ICERR_BADPARAM);
  // A message the compressor doesn't handle gets ICERR_UNSUPPORTED rather than an error code.
  EXPECT_EQ(compressor->SendDriverMessage(0x4000, 0, 0), ICERR_UNSUPPORTED);
}

TEST(VideoCompressorDialogTest, ConfigOpensThePropertyFrameOnTheEncoder) {
  ComPtr<VideoCompressor> compressor = X264();
  if (!compressor) GTEST_SKIP() << "no x264enc";
  ComPtr<IAMVfwCompressDialogs> dialogs;
  ASSERT_EQ(compressor->QueryInterface(IID_IAMVfwCompressDialogs, dialogs.PutVoid()), S_OK);
  // Config can be shown and About cannot: S_FALSE answers the query without failing.
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_QueryConfig, 0), S_OK);
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_QueryAbout, 0), S_FALSE);

  struct Call {
    OAHWND owner = 0;
    std::string caption;
    ULONG objects = 0;
    bool hasProperties = false;
    std::vector<CLSID> pages;
  };
  std::vector<Call> calls;
  // The handler stands in for the property frame and records what it is asked to show, so no
  // window opens.
  SetPropertyFrameHandler([&](OAHWND owner, int, int, LPCWSTR caption, ULONG objectCount,
                              IUnknown** objects, ULONG pageCount, const CLSID* pages) {
    Call call;
    call.owner = owner;
    char text[128] = {};
    WideToUtf8(caption, text, sizeof text, '?');
    call.caption = text;
    call.objects = objectCount;
    ComPtr<IElementProperties> properties;
    call.hasProperties =
        objectCount == 1 &&
        objects[0]->QueryInterface(IID_IElementProperties, properties.PutVoid()) == S_OK;
    call.pages.assign(pages, pages + pageCount);
    calls.push_back(call);
    return S_OK;
  });
  // The owner value must reach the property frame unchanged.
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_Config, 0x5A5A), S_OK);
  SetPropertyFrameHandler(nullptr);
  // Once the handler is cleared, no property frame can be opened, and the dialog reports
  // E_NOTIMPL.
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_Config, 0x5A5A), E_NOTIMPL);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].owner, 0x5A5Au);
  EXPECT_EQ(calls[0].caption, "H.264 (x264)");
  EXPECT_TRUE(calls[0].hasProperties);
  ASSERT_EQ(calls[0].pages.size(), 1u);
  EXPECT_EQ(calls[0].pages[0], CLSID_ElementPropertiesPage);

  ComPtr<ISpecifyPropertyPages> specify;
  // The filter's own property pages must match what the dialog opened. The caller frees the page
  // array with CoTaskMemFree.
  ASSERT_EQ(compressor->QueryInterface(IID_ISpecifyPropertyPages, specify.PutVoid()), S_OK);
  CAUUID pages = {};
  ASSERT_EQ(specify->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_ElementPropertiesPage);
  CoTaskMemFree(pages.pElems);
}

TEST(VideoCompressorTypesTest, TakesRawVideoOnly) {
  ComPtr<VideoCompressor> compressor = X264();
  if (!compressor) GTEST_SKIP() << "no x264enc";
  ComPtr<IPin> input = FindPin(compressor.Get(), u"Input");
  for (const char* format : {"I420", "YUY2", "BGRx"}) {
    EncodedStream raw =
        RawVideo(RawSource(1, "black", 64, 48)
                     .replace(RawSource(1, "black", 64, 48).find("I420"), 4, format));
    EXPECT_EQ(input->QueryAccept(&raw.type), S_OK) << format;
  }
  // Compressed video and audio are refused with S_FALSE, not an error, so a connection can go on
  // trying other types.
  for (const std::string& description : {testing::H264Video(1), testing::PcmAudio(1)}) {
    EncodedStream stream = RawVideo(description);
    EXPECT_EQ(input->QueryAccept(&stream.type), S_FALSE) << stream.caps;
  }
  // The output cannot connect before the input.
  ComPtr<KeepingSink> sink = KeepingSink::Create();
  EXPECT_EQ(FindPin(compressor.Get(), u"Output")->Connect(sink->input(), nullptr),
            VFW_E_NOT_CONNECTED);
}

}  // namespace
}  // namespace velmora
