// The decoder between real encoded streams and a recording sink: raw pictures of the input's
// size and PCM of its rate and channels come out, with the input's times, and the end of the
// stream follows them.
#include "platform/media/gst/decoder_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/media/gst/caps_mapping.h"
#include "platform/media/gst/graph_clock.h"
#include "platform/media/gst/testing/encoded_samples.h"
#include "platform/media/gst/testing/gst_handles.h"
#include "platform/media/gst/testing/sample_feeder_filter.h"
#include "platform/media/gst/video_renderer.h"
#include "platform/media/input_pin_base.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_guids.h"
#include "platform/media/video_info_header.h"
#include "platform/media/wave_format.h"

namespace velmora {
namespace {

using testing::EncodedStream;
using testing::SampleFeederFilter;

// Registering at namespace scope runs during static initialisation, so gtest sets this environment
// up before any test in the file runs.
const auto* const kGstEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::GstEnvironment);

// Bounds WaitForEnd and the renderer polling loop, so a decoder that never finishes fails the test
// after a minute instead of blocking it.
constexpr auto kHangGuard = std::chrono::seconds(60);
// The class id this sink passes to FilterBase.
constexpr CLSID kSinkClassId = MakeGuid("8E51B0B4-0F3A-4F57-9B1C-6A3D20C5E7A1");

// One sample as the sink saw it: its data length, whether GetTime succeeded, and its start time,
// which means something only when timed is true.
struct Received {
  LONG length = 0;
  bool timed = false;
  REFERENCE_TIME start = 0;
};

// A sink that takes every type and records what arrives.
class RecordingSink final : public FilterBase {
 public:
  static ComPtr<RecordingSink> Create() { return ComPtr<RecordingSink>(new RecordingSink()); }

  IPin* input() { return &input_; }
  // Returns false when the guard expires without an end of stream. The predicate also covers an
  // end that arrived before the wait began, since ended_ is then already true.
  bool WaitForEnd() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return ended_; });
  }
  // Returns a copy taken under the lock, so the test reads a stable list while the decoder's
  // thread may still be pushing.
  std::vector<Received> samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 protected:
  int PinCount() override { return 1; }
  IPin* PinAt(int index) override { return index == 0 ? &input_ : nullptr; }

 private:
  class Pin final : public InputPinBase {
   public:
    explicit Pin(RecordingSink* sink) : InputPinBase(sink, "In"), sink_(sink) {}
    // The flag is set under the lock, and waiters are woken after it is released. WaitForEnd's
    // predicate then sees the flag whichever of the two runs first.
    HRESULT EndOfStream() override {
      {
        std::lock_guard lock(sink_->mutex_);
        sink_->ended_ = true;
      }
      sink_->changed_.notify_all();
      return S_OK;
    }

   protected:
    // Any non-null type is accepted, so the output type the tests check is whatever the decoder
    // offers, not a choice made by this sink.
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
      return type != nullptr ? S_OK : E_POINTER;
    }
    // The end time is read but dropped. The lock is held only around the push, not around the
    // sample calls.
    HRESULT OnReceive(IMediaSample* sample) override {
      Received received;
      received.length = sample->GetActualDataLength();
      REFERENCE_TIME end = 0;
      received.timed = SUCCEEDED(sample->GetTime(&received.start, &end));
      std::lock_guard lock(sink_->mutex_);
      sink_->samples_.push_back(received);
      return S_OK;
    }

   private:
    RecordingSink* const sink_;
  };

  // Private, so instances exist only as the ComPtr that Create returns.
  RecordingSink() : FilterBase(kSinkClassId), input_(this) {}

  Pin input_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;             // guarded by mutex_
  std::vector<Received> samples_;  // guarded by mutex_
};

class DecoderFilterTest : public ::testing::Test {
 protected:
  // Stops both filters before disconnecting anything. Each step is guarded because a failed ASSERT
  // in Prepare can leave later members null.
  void TearDown() override {
    if (sink) sink->Stop();
    if (decoder) decoder->Stop();
    if (feeder) feeder->DisconnectAll();
    if (output) {
      output->Disconnect();
      sink->input()->Disconnect();
    }
  }

  // Encodes `description` and connects feeder -> decoder -> sink.
  void Prepare(const std::string& description) {
    std::string error;
    ASSERT_TRUE(testing::EncodeStream(description, &stream, &error)) << error;
    decoder = DecoderFilter::Create();
    sink = RecordingSink::Create();
    feeder = SampleFeederFilter::Create(stream.type);
    ComPtr<IPin> input;
    ASSERT_EQ(decoder->FindPin(u"Input", input.Put()), S_OK);
    ASSERT_EQ(decoder->FindPin(u"Output", output.Put()), S_OK);
    // Before the input is connected, the output cannot connect. This shows that the decoder
    // derives its output type from the input's type.
    ASSERT_EQ(output->Connect(sink->input(), nullptr), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(feeder->ConnectTo(input.Get()), S_OK);
    ASSERT_EQ(output->Connect(sink->input(), nullptr), S_OK);
    // Fills outputType, which each test frees with FreeMediaType once it is done with it.
    ASSERT_EQ(output->ConnectionMediaType(&outputType), S_OK);
  }

  // Runs the three, sends the stream (timed or not) and its end, and waits for the end.
  void Play(bool timed) {
    // The sink runs before the decoder, so it is running when the first decoded sample reaches it.
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(decoder->Run(0), S_OK);
    // A failed send ends Play at once, and the end of stream is then never sent.
    for (const auto& frame : stream.frames) ASSERT_EQ(feeder->Send(frame, timed), S_OK);
    feeder->EndOfStream();
    // The end of stream follows the last frame, so once it arrives the recorded samples are
    // complete.
    ASSERT_TRUE(sink->WaitForEnd());
  }

  ComPtr<DecoderFilter> decoder;
  ComPtr<RecordingSink> sink;
  ComPtr<SampleFeederFilter> feeder;
  ComPtr<IPin> output;
  EncodedStream stream;
  AM_MEDIA_TYPE outputType = {};
};

struct VideoCase {
  const char* name;
  // Builds the description string for EncodeStream from a frame count.
  std::string (*description)(int frames);
  // Space-separated element names; the case is skipped unless HaveElements finds them all.
  const char* elements;
};

class DecoderVideoTest : public DecoderFilterTest,
                         public ::testing::WithParamInterface<VideoCase> {};

TEST_P(DecoderVideoTest, GivesI420PicturesOfTheInputSizeWithTheirTimes) {
  if (!testing::HaveElements(GetParam().elements)) GTEST_SKIP();
  constexpr int kFrames = 12;
  Prepare(GetParam().description(kFrames));
  EXPECT_EQ(outputType.majortype, MEDIATYPE_Video);
  EXPECT_EQ(outputType.subtype, MediaSubtypeFromFourcc(MakeFourcc('I', '4', '2', '0')));
  ASSERT_EQ(outputType.formattype, FORMAT_VideoInfo);
  ASSERT_GE(outputType.cbFormat, sizeof(VIDEOINFOHEADER));
  const auto* header = reinterpret_cast<const VIDEOINFOHEADER*>(outputType.pbFormat);
  EXPECT_EQ(header->bmiHeader.biWidth, 320);
  // The sign of biHeight only gives the row order of the picture, so only its size is compared.
  EXPECT_EQ(std::abs(header->bmiHeader.biHeight), 240);

  Play(/*timed=*/true);
  const std::vector<Received> samples = sink->samples();
  ASSERT_EQ(samples.size(), static_cast<size_t>(kFrames));
  for (size_t i = 0; i < samples.size(); ++i) {
    // An I420 picture is a full luma plane plus two quarter-size chroma planes. For 320 by 240
    // that is 76800 + 19200 + 19200 = 115200 bytes.
    EXPECT_EQ(samples[i].length, 320 * 240 * 3 / 2) << i;
    ASSERT_TRUE(samples[i].timed) << i;
    // Each output's start equals the start of the input frame at the same index, so outputs match
    // inputs one to one and in order.
    EXPECT_EQ(samples[i].start, stream.frames[i].start) << i;
  }
  FreeMediaType(outputType);
}

const VideoCase kVideoCases[] = {
    {"H264", &testing::H264Video, "x264enc h264parse"},
    {"Vp8", &testing::Vp8Video, "vp8enc"},
    {"Mjpeg", &testing::MjpegVideo, "jpegenc"},
};

// Names each instance after its case, for example
// Codecs/DecoderVideoTest.GivesI420PicturesOfTheInputSizeWithTheirTimes/H264.
INSTANTIATE_TEST_SUITE_P(Codecs, DecoderVideoTest, ::testing::ValuesIn(kVideoCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AudioCase {
  const char* name;
  std::string (*description)(int buffers);
  const char* elements;
};

class DecoderAudioTest : public DecoderFilterTest,
                         public ::testing::WithParamInterface<AudioCase> {};

TEST_P(DecoderAudioTest, GivesPcmOfTheInputRateAndChannels) {
  if (!testing::HaveElements(GetParam().elements)) GTEST_SKIP();
  constexpr int kBuffers = 20;  // of 1024 samples at 48 kHz, stereo
  Prepare(GetParam().description(kBuffers));
  EXPECT_EQ(outputType.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(outputType.subtype, MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_PCM));
  ASSERT_EQ(outputType.formattype, FORMAT_WaveFormatEx);
  const auto* format = reinterpret_cast<const WAVEFORMATEX*>(outputType.pbFormat);
  EXPECT_EQ(format->nSamplesPerSec, 48000u);
  EXPECT_EQ(format->nChannels, 2);
  EXPECT_EQ(format->wBitsPerSample, 16);

  Play(/*timed=*/true);
  const std::vector<Received> samples = sink->samples();
  ASSERT_FALSE(samples.empty());
  LONG bytes = 0;
  // Starting at -1 lets a first start of 0 pass, while every later start must be strictly greater
  // than the one before it.
  REFERENCE_TIME previous = -1;
  for (const Received& received : samples) {
    bytes += received.length;
    EXPECT_TRUE(received.timed);
    EXPECT_GT(received.start, previous);
    previous = received.start;
  }
  // Codecs add and trim priming samples; within a tenth of the input.
  const LONG expected = kBuffers * 1024 * 4;
  EXPECT_NEAR(bytes, expected, expected / 10);
  FreeMediaType(outputType);
}

const AudioCase kAudioCases[] = {
    {"Opus", &testing::OpusAudio, "opusenc"},
    {"Vorbis", &testing::VorbisAudio, "vorbisenc"},
    {"Aac", &testing::AacAudio, "avenc_aac aacparse"},
};

INSTANTIATE_TEST_SUITE_P(Codecs, DecoderAudioTest, ::testing::ValuesIn(kAudioCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecoderFilterTest, UntimedInputGivesUntimedOutput) {
  // Not guarded by HaveElements, unlike the parameterised cases.
  Prepare(testing::H264Video(5));
  Play(/*timed=*/false);
  const std::vector<Received> samples = sink->samples();
  // Exactly one output per input even without times, and each output has no time.
  EXPECT_EQ(samples.size(), 5u);
  for (const Received& received : samples) EXPECT_FALSE(received.timed);
  FreeMediaType(outputType);
}

TEST_F(DecoderFilterTest, StopEndsDeliveryAndRunCanFollow) {
  Prepare(testing::H264Video(10));
  ASSERT_EQ(sink->Run(0), S_OK);
  ASSERT_EQ(decoder->Run(0), S_OK);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(feeder->Send(stream.frames[i]), S_OK);
  ASSERT_EQ(sink->Stop(), S_OK);
  ASSERT_EQ(decoder->Stop(), S_OK);
  // A stopped decoder refuses input with VFW_E_WRONG_STATE rather than queueing it.
  EXPECT_EQ(feeder->Send(stream.frames[5]), VFW_E_WRONG_STATE);
  ASSERT_EQ(sink->Run(0), S_OK);
  ASSERT_EQ(decoder->Run(0), S_OK);
  for (const auto& frame : stream.frames) ASSERT_EQ(feeder->Send(frame), S_OK);
  feeder->EndOfStream();
  ASSERT_TRUE(sink->WaitForEnd());
  // samples_ is never cleared across the stop, so the count covers the whole second pass of ten
  // plus any of the first five that were decoded before the stop.
  EXPECT_GE(sink->samples().size(), 10u);
  FreeMediaType(outputType);
}

TEST_F(DecoderFilterTest, DecodedPicturesPlayInTheVideoRenderer) {
  std::string error;
  ASSERT_TRUE(testing::EncodeStream(testing::H264Video(8), &stream, &error)) << error;
  decoder = DecoderFilter::Create();
  feeder = SampleFeederFilter::Create(stream.type);
  ComPtr<VideoRenderer> renderer = VideoRenderer::Create();
  ComPtr<IPin> input;
  ComPtr<IPin> rendererInput;
  ASSERT_EQ(decoder->FindPin(u"Input", input.Put()), S_OK);
  ASSERT_EQ(decoder->FindPin(u"Output", output.Put()), S_OK);
  ASSERT_EQ(renderer->FindPin(u"Input", rendererInput.Put()), S_OK);
  ASSERT_EQ(feeder->ConnectTo(input.Get()), S_OK);
  ASSERT_EQ(output->Connect(rendererInput.Get(), nullptr), S_OK);

  // The renderer gets the present graph clock time as its start, so it schedules the frames from
  // now, while the decoder is run with 0.
  ASSERT_EQ(renderer->Run(GraphClockNow()), S_OK);
  ASSERT_EQ(decoder->Run(0), S_OK);
  for (const auto& frame : stream.frames) ASSERT_EQ(feeder->Send(frame), S_OK);
  feeder->EndOfStream();
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  // Polls every 2 ms until all 8 frames are counted or the guard expires, then checks the count
  // outside the loop.
  while (renderer->buffersRendered() < 8 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(renderer->buffersRendered(), 8u);
  renderer->Stop();
  decoder->Stop();
  output->Disconnect();
  rendererInput->Disconnect();
  // Clearing output keeps TearDown from disconnecting again and from calling sink->input(),
  // because this test never creates a sink.
  output = nullptr;
}

TEST(DecoderFilterTypesTest, RefusesRawAndUnmappableInput) {
  ComPtr<DecoderFilter> decoder = DecoderFilter::Create();
  ComPtr<IPin> input;
  ASSERT_EQ(decoder->FindPin(u"Input", input.Put()), S_OK);
  for (const std::string& description :
       {testing::I420Video(1), testing::PcmAudio(1), testing::H264Video(1)}) {
    EncodedStream stream;
    std::string error;
    ASSERT_TRUE(testing::EncodeStream(description, &stream, &error)) << error;
    // The first two descriptions are raw I420 and PCM; they are told apart from the H264 one by
    // comparing the strings.
    const bool raw = description != testing::H264Video(1);
    // Raw input gets S_FALSE and encoded H264 gets S_OK. The caps text is printed on failure.
    EXPECT_EQ(input->QueryAccept(&stream.type), raw ? S_FALSE : S_OK) << stream.caps;
  }
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Video;
  // A video subtype built from a fourcc the mapping does not know must be refused as well.
  type.subtype = MediaSubtypeFromFourcc(MakeFourcc('X', 'Y', 'Z', 'W'));
  EXPECT_EQ(input->QueryAccept(&type), S_FALSE);
}

TEST(DecoderFilterRegistrationTest, CoCreateInstanceMakesDecoders) {
  // The class must be registered before CoCreateInstance can find the factory for
  // CLSID_VelmoraDecoder.
  ASSERT_EQ(RegisterDecoder(), S_OK);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_VelmoraDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             filter.PutVoid()),
            S_OK);
}

}  // namespace
}  // namespace velmora
