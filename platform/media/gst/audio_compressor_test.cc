// The audio compressors: their output formats are listed as complete, describable types; the
// format chosen with SetFormat is the one the output connects with, and the compressed audio
// decodes again; SetFormat refuses what it must.
#include "platform/media/gst/audio_compressor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "platform/media/acm.h"
#include "platform/media/gst/caps_mapping.h"
#include "platform/media/gst/compressor_catalog.h"
#include "platform/media/gst/decoder_filter.h"
#include "platform/media/gst/testing/encoded_samples.h"
#include "platform/media/gst/testing/filter_chain.h"
#include "platform/media/gst/testing/gst_handles.h"
#include "platform/media/media_guids.h"
#include "platform/media/wave_format.h"

namespace velmora {

// Makes gtest print a parameter as its factory name instead of raw struct bytes.
void PrintTo(const AudioEncoderSpec& spec, std::ostream* out) { *out << spec.factory; }

namespace {

using testing::EncodedStream;
using testing::FilterChain;
using testing::FindPin;
using testing::KeepingSink;
using testing::SampleFeederFilter;

// Registered during static initialisation so GStreamer is set up before any test runs.
const auto* const kGstEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::GstEnvironment);

// Instantiated over every known encoder (GStreamer is not initialised yet when the suites are
// made); a test of one not available here is skipped.
const AudioEncoderSpec* Available(const AudioEncoderSpec& known) {
  // Matches by factory name and returns the available entry, or null so the caller can skip.
  for (const AudioEncoderSpec& spec : AvailableAudioEncoders()) {
    if (spec.factory == known.factory) return &spec;
  }
  return nullptr;
}

// Declares `found` in the enclosing scope, so it can be used only once per test body.
#define VELMORA_REQUIRE_ENCODER(spec)                                                \
  const AudioEncoderSpec* found = Available(GetParam());                             \
  if (found == nullptr) GTEST_SKIP() << GetParam().factory << " not available here"; \
  const AudioEncoderSpec& spec = *found

// Test names allow only letters and digits, so for example "avenc_aac" becomes "avencaac".
std::string EncoderName(const ::testing::TestParamInfo<AudioEncoderSpec>& info) {
  std::string name;
  for (char c : info.param.factory) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

// Null unless the type carries a WAVEFORMATEX that is large enough to read.
const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& type) {
  if (type.formattype != FORMAT_WaveFormatEx || type.cbFormat < sizeof(WAVEFORMATEX)) {
    return nullptr;
  }
  return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
}

// Renders the format as text through ACM, which reads the tag from the first WORD of pbFormat. An
// empty string means ACM could not describe it.
std::string Describe(const AM_MEDIA_TYPE& type) {
  ACMFORMATDETAILSA details = {};
  details.cbStruct = kAcmFormatDetailsPlatformSize;
  details.dwFormatTag = reinterpret_cast<const WORD*>(type.pbFormat)[0];
  details.pwfx = reinterpret_cast<WAVEFORMATEX*>(type.pbFormat);
  details.cbwfx = type.cbFormat;
  if (acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_FORMAT) != MMSYSERR_NOERROR) {
    return "";
  }
  return details.szFormat;
}

// Uses EXPECT rather than ASSERT because a helper returning a value cannot use fatal assertions;
// on failure the stream may be empty.
EncodedStream Pcm(int buffers) {
  EncodedStream stream;
  std::string error;
  EXPECT_TRUE(testing::EncodeStream(testing::PcmAudio(buffers), &stream, &error)) << error;
  return stream;
}

class AudioCompressorTest : public ::testing::TestWithParam<AudioEncoderSpec> {};

TEST_P(AudioCompressorTest, ListsCompleteDescribableFormats) {
  VELMORA_REQUIRE_ENCODER(spec);
  ComPtr<AudioCompressor> compressor = AudioCompressor::Create(spec);
  ASSERT_TRUE(compressor);
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(compressor->QueryInterface(IID_IAMStreamConfig, config.PutVoid()), S_OK);
  int count = 0;
  int size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_GT(count, 0);
  // The byte size reported for one capability structure, which callers use to size the caps
  // buffer.
  EXPECT_EQ(size, 52);
  std::set<std::string> texts;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps = {};
    ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->majortype, MEDIATYPE_Audio);
    const WAVEFORMATEX* format = WaveFormat(*type);
    ASSERT_NE(format, nullptr);
    // Each listed entry is a single point: its minimum rate and maximum channels are those of its
    // own format.
    EXPECT_EQ(caps.MinimumSampleFrequency, format->nSamplesPerSec);
    EXPECT_EQ(caps.MaximumChannels, format->nChannels);
    // Every listed type must map back to GStreamer caps, or a downstream decoder could not take
    // it.
    GstCaps* decoderCaps = CapsFromMediaType(*type);
    EXPECT_NE(decoderCaps, nullptr);
    if (decoderCaps != nullptr) gst_caps_unref(decoderCaps);
    const std::string text = Describe(*type);
    // A description containing a bit rate shows the extra bytes are complete enough for ACM.
    EXPECT_NE(text.find("kBit/s"), std::string::npos) << text;
    // insert reports false on a duplicate, which catches two probed choices producing the same
    // format.
    EXPECT_TRUE(texts.insert(text).second) << "listed twice: " << text;
    DeleteMediaType(type);
  }
  AM_MEDIA_TYPE* type = nullptr;
  BYTE caps[52];
  // An index one past the end gives S_FALSE; a negative index gives E_INVALIDARG.
  EXPECT_EQ(config->GetStreamCaps(count, &type, caps), S_FALSE);
  EXPECT_EQ(config->GetStreamCaps(-1, &type, caps), E_INVALIDARG);
}

TEST_P(AudioCompressorTest, ChosenFormatIsTheOutputAndDecodes) {
  VELMORA_REQUIRE_ENCODER(spec);
  ComPtr<AudioCompressor> compressor = AudioCompressor::Create(spec);
  int count = 0;
  int size = 0;
  ASSERT_EQ(compressor->GetNumberOfCapabilities(&count, &size), S_OK);
  ASSERT_GT(count, 0);
  // The last listed format: not the default for any of the encoders.
  AM_MEDIA_TYPE* chosen = nullptr;
  BYTE caps[52];
  ASSERT_EQ(compressor->GetStreamCaps(count - 1, &chosen, caps), S_OK);
  ASSERT_EQ(compressor->SetFormat(chosen), S_OK);
  AM_MEDIA_TYPE* current = nullptr;
  ASSERT_EQ(compressor->GetFormat(&current), S_OK);
  // Compared through descriptions because SetFormat matches on tag, rate, channels and byte rate,
  // not on extra bytes.
  EXPECT_EQ(Describe(*current), Describe(*chosen));
  DeleteMediaType(current);

  const EncodedStream pcm = Pcm(40);
  FilterChain compress;
  // Connecting the input builds the pipeline for the format chosen above.
  compress.Connect(pcm.type, compressor.Get());
  ASSERT_FALSE(HasFatalFailure());
  const WAVEFORMATEX* wanted = WaveFormat(*chosen);
  const WAVEFORMATEX* got = WaveFormat(compress.outputType);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->wFormatTag, wanted->wFormatTag);
  EXPECT_EQ(got->nSamplesPerSec, wanted->nSamplesPerSec);
  EXPECT_EQ(got->nChannels, wanted->nChannels);
  EXPECT_EQ(got->nAvgBytesPerSec, wanted->nAvgBytesPerSec);
  EXPECT_EQ(Describe(compress.outputType), Describe(*chosen));
  DeleteMediaType(chosen);

  // The format cannot change under a connected output, nor while running.
  AM_MEDIA_TYPE* other = nullptr;
  ASSERT_EQ(compressor->GetStreamCaps(0, &other, caps), S_OK);
  // With a single listed format, `other` is the connected format itself, so no refusal would be
  // expected.
  if (count > 1) {
    EXPECT_EQ(compressor->SetFormat(other), VFW_E_ALREADY_CONNECTED);
  }

  compress.Play(pcm.frames);
  // Play leaves the filter running, so even a format change is refused as not stopped.
  EXPECT_EQ(compressor->SetFormat(other), VFW_E_NOT_STOPPED);
  DeleteMediaType(other);
  const std::vector<testing::EncodedFrame> compressed = compress.sink->frames();
  ASSERT_FALSE(compressed.empty());
  // Start times must never go backwards across the compressed output.
  for (size_t i = 1; i < compressed.size(); ++i) {
    EXPECT_GE(compressed[i].start, compressed[i - 1].start) << i;
  }

  ComPtr<DecoderFilter> decoder = DecoderFilter::Create();
  FilterChain decode;
  // The decoder is given the compressor's connected output type, extra bytes included.
  decode.Connect(compress.outputType, decoder.Get());
  ASSERT_FALSE(HasFatalFailure());
  decode.Play(compressed);
  size_t bytes = 0;
  for (const auto& frame : decode.sink->frames()) bytes += frame.data.size();
  // 40 buffers of 1024 samples at 48 kHz come back as 16-bit PCM in the chosen rate and
  // channels; most of it at least (codecs trim or add a little priming).
  const double expected = 40.0 * 1024 * 2 * got->nChannels * got->nSamplesPerSec / 48000;
  EXPECT_GT(static_cast<double>(bytes), 0.7 * expected) << spec.factory;
}

TEST_P(AudioCompressorTest, RefusesFormatsItDoesNotList) {
  VELMORA_REQUIRE_ENCODER(spec);
  ComPtr<AudioCompressor> compressor = AudioCompressor::Create(spec);
  AM_MEDIA_TYPE* listed = nullptr;
  BYTE caps[52];
  ASSERT_EQ(compressor->GetStreamCaps(0, &listed, caps), S_OK);
  auto* format = reinterpret_cast<WAVEFORMATEX*>(listed->pbFormat);
  // A rate no choice uses makes the type unlisted even though the tag and other fields are
  // unchanged.
  format->nSamplesPerSec = 12345;
  EXPECT_EQ(compressor->SetFormat(listed), VFW_E_INVALIDMEDIATYPE);
  // The wrong format type is refused before any field is read.
  listed->formattype = FORMAT_VideoInfo;
  EXPECT_EQ(compressor->SetFormat(listed), VFW_E_INVALIDMEDIATYPE);
  DeleteMediaType(listed);
  EXPECT_EQ(compressor->SetFormat(nullptr), S_OK);  // back to the default

  // Raw audio in, nothing else.
  ComPtr<IPin> input = FindPin(compressor.Get(), u"Input");
  const EncodedStream pcm = Pcm(1);
  EXPECT_EQ(input->QueryAccept(&pcm.type), S_OK);
  EncodedStream opus;
  std::string error;
  ASSERT_TRUE(testing::EncodeStream(testing::OpusAudio(1), &opus, &error)) << error;
  // Already compressed audio is not accepted on the input.
  EXPECT_EQ(input->QueryAccept(&opus.type), S_FALSE);
}

// Settings changed on the property page after the output connected make other header packets:
// the first sample tells downstream the type it really has.
TEST(AudioCompressorSettingsTest, FirstSampleCarriesATypeChangedSince) {
  // The settings test needs vorbisenc specifically, so it searches for that one encoder instead of
  // being parameterised.
  const AudioEncoderSpec* vorbis = nullptr;
  for (const AudioEncoderSpec& spec : AvailableAudioEncoders()) {
    if (spec.factory == "vorbisenc") vorbis = &spec;
  }
  if (vorbis == nullptr) GTEST_SKIP() << "no vorbisenc";
  ComPtr<AudioCompressor> compressor = AudioCompressor::Create(*vorbis);
  const EncodedStream pcm = Pcm(20);
  FilterChain chain;
  chain.Connect(pcm.type, compressor.Get());
  ASSERT_FALSE(HasFatalFailure());
  ComPtr<IElementProperties> properties;
  ASSERT_EQ(compressor->QueryInterface(IID_IElementProperties, properties.PutVoid()), S_OK);
  // Both properties change after the output connected, so the header packets differ from those in
  // the connected type.
  ASSERT_EQ(properties->SetProperty("quality", "0.9"), S_OK);
  ASSERT_EQ(properties->SetProperty("bitrate", "-1"), S_OK);  // quality mode instead
  chain.Play(pcm.frames);
  const std::vector<GUID> changes = chain.sink->changedSubtypes();
  // Exactly one type change is seen, and it keeps the subtype; only the format block differs.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], chain.outputType.subtype);
}

// Parameters come from every known encoder, not only the available ones; Available handles
// skipping at run time.
INSTANTIATE_TEST_SUITE_P(Encoders, AudioCompressorTest, ::testing::ValuesIn(KnownAudioEncoders()),
                         EncoderName);

}  // namespace
}  // namespace velmora
