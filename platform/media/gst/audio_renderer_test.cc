// The audio renderer: the volume mapping, and real encoded audio reaching the sink on the
// graph's clock, into the silent sink and into whatever autoaudiosink finds.
#include "platform/media/gst/audio_renderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>

#include "platform/com/class_registry.h"
#include "platform/media/gst/graph_clock.h"
#include "platform/media/gst/testing/encoded_samples.h"
#include "platform/media/gst/testing/gst_handles.h"
#include "platform/media/gst/testing/sample_feeder_filter.h"
#include "platform/media/media_classes.h"

namespace velmora {
namespace {

using testing::EncodedStream;
using testing::SampleFeederFilter;

const auto* const kGstEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::GstEnvironment);

// Upper bound for any wait, so a stuck pipeline fails the test instead of hanging it.
constexpr auto kHangGuard = std::chrono::seconds(60);
// REFERENCE_TIME counts 100 ns units, so one millisecond is 10,000 of them.
constexpr REFERENCE_TIME kMillisecond = 10'000;

TEST(AudioVolumeTest, MapsHundredthsOfADecibelToTheLinearFactor) {
  struct Case {
    LONG volume;
    double linear;
  };
  // Each expected value is 10^(v/2000): -600 gives 10^-0.3 ≈ 0.501187 and -9999 gives 10^-4.9995 ≈
  // 1.00115e-5.
  const Case cases[] = {
      {0, 1.0},       {-600, 0.501187},    {-2000, 0.1},  {-4000, 0.01},
      {-6000, 0.001}, {-9999, 1.00115e-5}, {-10000, 0.0},
  };
  for (const Case& c : cases) {
    // The tolerance is relative, 1e-4 of the expected value, plus 1e-12 so the zero case can still
    // match.
    EXPECT_NEAR(LinearVolume(c.volume), c.linear, c.linear * 1e-4 + 1e-12) << c.volume;
  }
  EXPECT_EQ(LinearVolume(-10000), 0.0);  // silence is exactly mute
}

TEST(AudioVolumeTest, PutVolumeKeepsValuesInRangeOnly) {
  ComPtr<AudioRenderer> renderer = AudioRenderer::Create();
  ComPtr<IBasicAudio> audio;
  ASSERT_EQ(renderer->QueryInterface(IID_IBasicAudio, audio.PutVoid()), S_OK);
  LONG volume = 1;
  ASSERT_EQ(audio->get_Volume(&volume), S_OK);
  EXPECT_EQ(volume, 0);
  struct Case {
    LONG put;
    HRESULT result;
    LONG after;
  };
  // A refused put must leave the previous value in place, so `after` repeats -2500 for both
  // out-of-range cases.
  const Case cases[] = {{-2500, S_OK, -2500},
                        {1, E_INVALIDARG, -2500},
                        {-10001, E_INVALIDARG, -2500},
                        {-10000, S_OK, -10000},
                        {0, S_OK, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(audio->put_Volume(c.put), c.result) << c.put;
    ASSERT_EQ(audio->get_Volume(&volume), S_OK);
    EXPECT_EQ(volume, c.after) << c.put;
  }
  LONG balance = 1;
  EXPECT_EQ(audio->put_Balance(-300), S_OK);
  EXPECT_EQ(audio->get_Balance(&balance), S_OK);
  EXPECT_EQ(balance, -300);
  EXPECT_EQ(audio->put_Balance(10001), E_INVALIDARG);
  EXPECT_EQ(audio->get_Volume(nullptr), E_POINTER);
}

struct AudioCase {
  const char* name;
  std::string (*description)(int buffers);
  const char* elements;
};

// Polls `done` until it holds; false after the hang guard.
template <typename Done>
bool WaitFor(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class AudioRendererTest : public ::testing::TestWithParam<std::tuple<AudioCase, bool>> {
 protected:
  // Stops before disconnecting, and resets the process-wide silent flag so later tests build real
  // sinks.
  void TearDown() override {
    if (renderer) renderer->Stop();
    if (feeder) feeder->DisconnectAll();
    UseSilentAudioOutput(false);
  }

  ComPtr<AudioRenderer> renderer;
  ComPtr<SampleFeederFilter> feeder;
  EncodedStream stream;
};

TEST_P(AudioRendererTest, BuffersReachTheSinkOnTheClock) {
  const auto& [codec, silent] = GetParam();
  if (!testing::HaveElements(codec.elements)) GTEST_SKIP() << "no " << codec.elements;
  // The flag is read when the sink is made, so it is set before the renderer connects.
  UseSilentAudioOutput(silent);
  // 47 buffers of 1024 samples at 48 kHz: a second.
  std::string error;
  ASSERT_TRUE(testing::EncodeStream(codec.description(47), &stream, &error)) << error;
  renderer = AudioRenderer::Create();
  feeder = SampleFeederFilter::Create(stream.type);
  ComPtr<IPin> input;
  ASSERT_EQ(renderer->FindPin(u"Input", input.Put()), S_OK);
  ASSERT_EQ(feeder->ConnectTo(input.Get()), S_OK);
  // Set before Run, so OnPipelineBuilt applies a factor of 10^(-1000/2000) ≈ 0.316 to the new
  // pipeline.
  ASSERT_EQ(renderer->put_Volume(-1000), S_OK);

  ASSERT_EQ(renderer->Pause(), S_OK);
  // Starting 50 ms ahead gives the pipeline time to preroll, so the first buffers are not already
  // late.
  const REFERENCE_TIME start = GraphClockNow() + 50 * kMillisecond;
  ASSERT_EQ(renderer->Run(start), S_OK);
  for (const auto& frame : stream.frames) ASSERT_EQ(feeder->Send(frame), S_OK);
  feeder->EndOfStream();
  // PCM passes the pipeline buffer for buffer; a decoder cuts its own buffers.
  const bool pcm = std::string(codec.name) == "Pcm";
  // Decoders repacketise their output, so for them only a minimum of five rendered buffers is
  // required.
  const uint64_t expected = pcm ? stream.frames.size() : 5;
  ASSERT_TRUE(WaitFor([&] { return renderer->buffersRendered() >= expected; }))
      << renderer->buffersRendered();
  if (pcm) {
    // A buffer reaches the sink once the one before it was played: not before its time.
    EXPECT_GE(GraphClockNow() - start, stream.frames[expected - 2].start);
  }
  ASSERT_EQ(renderer->Stop(), S_OK);
}

const AudioCase kAudioCases[] = {
    {"Opus", &testing::OpusAudio, "opusenc"},
    {"Vorbis", &testing::VorbisAudio, "vorbisenc"},
    {"Aac", &testing::AacAudio, "avenc_aac aacparse"},
    {"Pcm", &testing::PcmAudio, ""},
};

INSTANTIATE_TEST_SUITE_P(Codecs, AudioRendererTest,
                         ::testing::Combine(::testing::ValuesIn(kAudioCases), ::testing::Bool()),
                         [](const auto& info) {
                           // The name combines codec and sink kind, for example "OpusSilent" or
                           // "PcmAutoSink".
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Silent" : "AutoSink");
                         });

TEST(AudioRendererUntimedTest, UntimedSamplesReachTheSink) {
  UseSilentAudioOutput(true);
  EncodedStream stream;
  std::string error;
  ASSERT_TRUE(testing::EncodeStream(testing::PcmAudio(10), &stream, &error)) << error;
  ComPtr<AudioRenderer> renderer = AudioRenderer::Create();
  ComPtr<SampleFeederFilter> feeder = SampleFeederFilter::Create(stream.type);
  ComPtr<IPin> input;
  ASSERT_EQ(renderer->FindPin(u"Input", input.Put()), S_OK);
  ASSERT_EQ(feeder->ConnectTo(input.Get()), S_OK);
  ASSERT_EQ(renderer->Run(GraphClockNow()), S_OK);
  // Samples sent without timestamps must still be rendered instead of being held or dropped.
  for (const auto& frame : stream.frames) ASSERT_EQ(feeder->Send(frame, /*timed=*/false), S_OK);
  feeder->EndOfStream();
  EXPECT_TRUE(WaitFor([&] { return renderer->buffersRendered() >= 10; }))
      << renderer->buffersRendered();
  renderer->Stop();
  feeder->DisconnectAll();
  UseSilentAudioOutput(false);
}

TEST(AudioRendererRegistrationTest, CoCreateInstanceMakesRenderers) {
  // Registering again is expected to do no harm, so the test does not depend on the order tests
  // run in.
  ASSERT_EQ(RegisterAudioRenderer(), S_OK);
  ComPtr<IBasicAudio> audio;
  ASSERT_EQ(CoCreateInstance(CLSID_AudioRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBasicAudio,
                             audio.PutVoid()),
            S_OK);
  ComPtr<IBaseFilter> filter;
  // Both interfaces come from one object, so querying from IBasicAudio must also give IBaseFilter.
  EXPECT_EQ(audio->QueryInterface(IID_IBaseFilter, filter.PutVoid()), S_OK);
}

}  // namespace
}  // namespace velmora
