/*
 * Builds an audio compressor filter whose work is a GStreamer text chain: AudioEncoderChain
 * converts and resamples to the chosen rate and channel count and then runs the spec's encoder,
 * and AudioProbeSource makes a one-buffer silent source in that same format. ListFormats pairs the
 * two for each format in the spec and keeps the output type of every pair that ProbeOutputType
 * accepts, building the list once per object. GetNumberOfCapabilities, GetStreamCaps, SetFormat
 * and GetFormat read that list under the filter lock. The chosen format lives in chosen_ and
 * reaches the encoder through Choose, which applies its bit rate as a setting. SetFormat changes
 * the choice only while stopped and unconnected, and rebuilds the pipeline.
 */
#include "platform/media/gst/audio_compressor.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/media/gst/stream_caps.h"
#include "platform/media/media_guids.h"
#include "platform/media/wave_format.h"

namespace velmora {
namespace {

// Gives the wave format only for an audio type whose WaveFormatEx block is at least a WAVEFORMATEX
// long, so callers never read past cbFormat; any other type gives null.
const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx ||
      type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX)) {
    return nullptr;
  }
  return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
}

// Compares the tag, channels, rate and average byte rate only, so two formats that differ just in
// block alignment or bits per sample still match.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
         a.nSamplesPerSec == b.nSamplesPerSec && a.nAvgBytesPerSec == b.nAvgBytesPerSec;
}

// Compressed formats whose caps give no bit rate get the one they were made with.
void FillBitrate(AM_MEDIA_TYPE* type, int bitrate) {
  if (type->formattype != FORMAT_WaveFormatEx || type->pbFormat == nullptr ||
      type->cbFormat < sizeof(WAVEFORMATEX)) {
    return;
  }
  auto* format = reinterpret_cast<WAVEFORMATEX*>(type->pbFormat);
  // Only a zero byte rate is filled: a 128000 bit/s choice gives 16000 bytes per second, and a
  // rate the caps already gave is kept.
  if (format->nAvgBytesPerSec == 0) format->nAvgBytesPerSec = static_cast<DWORD>(bitrate / 8);
}

}  // namespace

std::string AudioEncoderChain(const AudioEncoderSpec& spec, const AudioFormatChoice& choice,
                              bool withBitrate) {
  std::string text =
      "audioconvert ! audioresample ! audio/x-raw,rate=" + std::to_string(choice.rate) +
      ",channels=" + std::to_string(choice.channels) + " ! " + spec.factory + " name=encoder " +
      spec.settings;
  if (withBitrate) {
    // The property takes the bit rate in the spec's unit: with a bitrateUnit of 1000, a choice of
    // 128000 writes 128, and integer division drops any remainder.
    text += " " + spec.bitrateProperty + "=" + std::to_string(choice.bitrate / spec.bitrateUnit);
  }
  if (!spec.after.empty()) text += " ! " + spec.after;
  return text;
}

std::string AudioProbeSource(const AudioFormatChoice& choice) {
  return "audiotestsrc num-buffers=1 samplesperbuffer=1024 wave=silence ! audio/x-raw,rate=" +
         std::to_string(choice.rate) + ",channels=" + std::to_string(choice.channels);
}

ComPtr<AudioCompressor> AudioCompressor::Create(const AudioEncoderSpec& spec) {
  // defaultFormat must index formats, because the constructor copies formats[defaultFormat] into
  // chosen_.
  if (spec.formats.empty() || spec.defaultFormat >= spec.formats.size()) return nullptr;
  GstElement* settings = MakeSettingsElement(spec.factory, spec.settings);
  if (settings == nullptr) return nullptr;
  ComPtr<AudioCompressor> compressor(new (std::nothrow) AudioCompressor(spec, settings));
  gst_object_unref(settings);
  // A default format whose bit rate the settings refuse makes creation fail; a null from the
  // nothrow new is passed on as null.
  if (compressor && FAILED(compressor->Choose(spec.formats[spec.defaultFormat]))) return nullptr;
  return compressor;
}

AudioCompressor::AudioCompressor(const AudioEncoderSpec& spec, GstElement* settings)
    : CompressorBase(CLSID_VelmoraAudioCompressor, settings, spec.friendlyName),
      spec_(spec),
      chosen_(spec.formats[spec.defaultFormat]) {}

AudioCompressor::~AudioCompressor() {
  for (Listed& listed : formats_) FreeMediaType(listed.type);
}

HRESULT AudioCompressor::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IAMStreamConfig) {
    *object = static_cast<IAMStreamConfig*>(this);
    AddRef();
    return S_OK;
  }
  return CompressorBase::QueryInterface(iid, object);
}

// Connection ---------------------------------------------------------------------------------

HRESULT AudioCompressor::CheckInputType(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Audio) return VFW_E_TYPE_NOT_ACCEPTED;
  GstCaps* caps = StreamCapsFromMediaType(type);
  // Only caps that hold a single raw audio structure are accepted, so compressed audio input is
  // refused here.
  const bool raw = caps != nullptr && gst_caps_get_size(caps) == 1 &&
                   gst_structure_has_name(gst_caps_get_structure(caps, 0), "audio/x-raw");
  if (caps != nullptr) gst_caps_unref(caps);
  return raw ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AudioCompressor::DescribeChain(const AM_MEDIA_TYPE& type, CompressorChain* chain) {
  chain->inputCaps = StreamCapsFromMediaType(type);
  if (chain->inputCaps == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
  // The settings carry the chosen bit rate (Choose), and the probe copies them.
  chain->chain = AudioEncoderChain(spec_, chosen_, /*withBitrate=*/false);
  chain->probeSource = AudioProbeSource(chosen_);
  return S_OK;
}

void AudioCompressor::CompleteOutputType(AM_MEDIA_TYPE* type) {
  FillBitrate(type, chosen_.bitrate);
}

// Formats ------------------------------------------------------------------------------------

HRESULT AudioCompressor::Choose(const AudioFormatChoice& choice) {
  const std::string bitrate = std::to_string(choice.bitrate / spec_.bitrateUnit);
  const HRESULT hr = ApplySetting(spec_.bitrateProperty.c_str(), bitrate.c_str());
  if (FAILED(hr)) return hr;
  chosen_ = choice;
  return S_OK;
}

void AudioCompressor::ListFormats() {
  if (listed_) return;
  // Set before probing, so the list is built at most once per object; a choice that fails its
  // probe stays out of the list from then on.
  listed_ = true;
  for (const AudioFormatChoice& choice : spec_.formats) {
    Listed listed{choice, {}};
    // Probed without the settings and with the bit rate written into the chain text, so each
    // choice is tried at its own rate rather than at the chosen one.
    if (FAILED(ProbeOutputType(AudioProbeSource(choice),
                               AudioEncoderChain(spec_, choice, /*withBitrate=*/true),
                               /*withSettings=*/false, &listed.type))) {
      continue;  // a combination this build of the encoder refuses
    }
    FillBitrate(&listed.type, choice.bitrate);
    formats_.push_back(listed);
  }
}

HRESULT AudioCompressor::GetNumberOfCapabilities(int* count, int* size) {
  if (count == nullptr || size == nullptr) return E_POINTER;
  std::lock_guard lock(filterLock());
  ListFormats();
  *count = static_cast<int>(formats_.size());
  *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
  return S_OK;
}

HRESULT AudioCompressor::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
  if (type == nullptr || caps == nullptr) return E_POINTER;
  *type = nullptr;
  if (index < 0) return E_INVALIDARG;
  std::lock_guard lock(filterLock());
  ListFormats();
  // An index past the list answers S_FALSE rather than an error, with *type left null.
  if (static_cast<size_t>(index) >= formats_.size()) return S_FALSE;
  const Listed& listed = formats_[static_cast<size_t>(index)];
  *type = CreateMediaType(&listed.type);
  if (*type == nullptr) return E_OUTOFMEMORY;
  AUDIO_STREAM_CONFIG_CAPS ranges = {};
  ranges.guid = MEDIATYPE_Audio;
  // Each entry gives one channel count and one rate, with the minimum equal to the maximum, so the
  // ranges describe exactly the listed format.
  ranges.MinimumChannels = ranges.MaximumChannels = static_cast<ULONG>(listed.choice.channels);
  ranges.ChannelsGranularity = 1;
  // What the encoder takes in: 16-bit samples at the listed rate.
  ranges.MinimumBitsPerSample = ranges.MaximumBitsPerSample = 16;
  ranges.BitsPerSampleGranularity = 16;
  ranges.MinimumSampleFrequency = ranges.MaximumSampleFrequency =
      static_cast<ULONG>(listed.choice.rate);
  ranges.SampleFrequencyGranularity = 1;
  // caps must have room for an AUDIO_STREAM_CONFIG_CAPS, the size GetNumberOfCapabilities reports.
  std::memcpy(caps, &ranges, sizeof ranges);
  return S_OK;
}

HRESULT AudioCompressor::SetFormat(AM_MEDIA_TYPE* type) {
  std::lock_guard lock(filterLock());
  if (state() != State_Stopped) return VFW_E_NOT_STOPPED;
  // A null type selects the spec's default format.
  AudioFormatChoice choice = spec_.formats[spec_.defaultFormat];
  if (type != nullptr) {
    const WAVEFORMATEX* wanted = WaveFormat(*type);
    if (wanted == nullptr) return VFW_E_INVALIDMEDIATYPE;
    ListFormats();
    const Listed* found = nullptr;
    for (const Listed& listed : formats_) {
      const WAVEFORMATEX* format = WaveFormat(listed.type);
      // The loop keeps the last match, so when two listed choices share a wave format, the later
      // one wins.
      if (format != nullptr && SameFormat(*format, *wanted)) found = &listed;
    }
    if (found == nullptr) return VFW_E_INVALIDMEDIATYPE;
    choice = found->choice;
  }
  const bool same = choice.rate == chosen_.rate && choice.channels == chosen_.channels &&
                    choice.bitrate == chosen_.bitrate;
  // Choosing the current format again succeeds, even while the output is connected.
  if (same) return S_OK;
  // Checked only after the no-change case, so a connected output refuses any real change of
  // format.
  if (OutputConnected()) return VFW_E_ALREADY_CONNECTED;
  const AudioFormatChoice previous = chosen_;
  HRESULT hr = Choose(choice);
  if (FAILED(hr)) return VFW_E_INVALIDMEDIATYPE;
  hr = RebuildPipeline();
  if (FAILED(hr)) {
    // Restores the previous bit rate and pipeline before the new format is reported as invalid.
    Choose(previous);
    RebuildPipeline();
    return VFW_E_INVALIDMEDIATYPE;
  }
  return S_OK;
}

HRESULT AudioCompressor::GetFormat(AM_MEDIA_TYPE** type) {
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  std::lock_guard lock(filterLock());
  AM_MEDIA_TYPE connected = {};
  // Pin 1 is the output pin; while it is connected, its connection's type is the answer instead of
  // the listed one.
  IPin* output = PinAt(1);
  if (output->ConnectionMediaType(&connected) == S_OK) {
    *type = CreateMediaType(&connected);
    FreeMediaType(connected);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  ListFormats();
  for (const Listed& listed : formats_) {
    // Matches on rate, channels and bit rate; a chosen format that failed its probe is not in the
    // list and falls through to the end.
    if (listed.choice.rate == chosen_.rate && listed.choice.channels == chosen_.channels &&
        listed.choice.bitrate == chosen_.bitrate) {
      *type = CreateMediaType(&listed.type);
      return *type != nullptr ? S_OK : E_OUTOFMEMORY;
    }
  }
  return VFW_E_NOT_CONNECTED;  // the chosen format does not work here
}

}  // namespace velmora
