// AudioCompressor: an audio compressor filter over one GStreamer encoder (CompressorBase:
// `appsrc ! audioconvert ! audioresample ! <rate and channels> ! <encoder> ! <after> !
// appsink`), listed in the audio compressor category by the compressor catalog.
//
// - Input: raw PCM or float audio the caps mapping carries, any rate and channel count (they are
//   converted). Output: the encoder's compressed audio in the chosen output format, complete
//   with its WAVEFORMATEX (header packets as extra bytes where the codec has them; the average
//   byte rate is the chosen bit rate when the caps do not say).
// - IAMStreamConfig: the output formats are the encoder's listed rate x channels x bit rate
//   choices that it really produces here (each probed once per filter, on first use).
//   SetFormat picks one by tag, rate, channels and average byte rate (the extra bytes may
//   differ); VFW_E_NOT_STOPPED unless stopped, VFW_E_ALREADY_CONNECTED while the output is
//   connected with another format, VFW_E_INVALIDMEDIATYPE for a format not listed. With the
//   input connected, the pipeline is rebuilt for the new format. The default is the catalog's.
//
// Threads: as CompressorBase; IAMStreamConfig on the graph or UI thread (filter lock).
#ifndef VELMORA_PLATFORM_MEDIA_GST_AUDIO_COMPRESSOR_H_
#define VELMORA_PLATFORM_MEDIA_GST_AUDIO_COMPRESSOR_H_

#include <cstddef>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/media/gst/compressor_base.h"
#include "platform/media/stream_config.h"

namespace velmora {

// Ours: the class of every audio compressor filter (the catalog tells them apart).
inline constexpr CLSID CLSID_VelmoraAudioCompressor =
    MakeGuid("6F0C3E5B-2A9D-4C71-8E4B-95D2A7C13F08");

struct AudioFormatChoice {
  int rate;  // samples per second
  int channels;
  int bitrate;  // bits per second
};

// One encoder as the catalog describes it.
struct AudioEncoderSpec {
  std::string factory;       // "opusenc"
  std::string friendlyName;  // "Opus"
  std::string settings;      // encoder properties, gst-launch syntax
  std::string after;         // after the encoder (parser, caps), or empty
  std::string bitrateProperty;
  int bitrateUnit = 1;  // the property counts bits per second / bitrateUnit
  std::vector<AudioFormatChoice> formats;
  size_t defaultFormat = 0;
};

// The elements after the appsrc for `spec` producing `choice`, the encoder named "encoder"
// (with the bit rate set when `withBitrate`), and a one-buffer test source for it.
std::string AudioEncoderChain(const AudioEncoderSpec& spec, const AudioFormatChoice& choice,
                              bool withBitrate);
std::string AudioProbeSource(const AudioFormatChoice& choice);

class AudioCompressor final : public CompressorBase, public IAMStreamConfig {
 public:
  // A new compressor for `spec`, stopped and unconnected, with its first reference; null when
  // the encoder cannot be made or memory runs out.
  static ComPtr<AudioCompressor> Create(const AudioEncoderSpec& spec);

  // IUnknown (every face): IAMStreamConfig, then CompressorBase's.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override { return CompressorBase::AddRef(); }
  ULONG Release() override { return CompressorBase::Release(); }

  // IAMStreamConfig (stream_config.h).
  HRESULT SetFormat(AM_MEDIA_TYPE* type) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** type) override;
  HRESULT GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

 protected:
  HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override;
  HRESULT DescribeChain(const AM_MEDIA_TYPE& type, CompressorChain* chain) override;
  void CompleteOutputType(AM_MEDIA_TYPE* type) override;

 private:
  struct Listed {
    AudioFormatChoice choice;
    AM_MEDIA_TYPE type;  // owned
  };

  AudioCompressor(const AudioEncoderSpec& spec, GstElement* settings);
  ~AudioCompressor() override;

  // Probes the formats once. Call with the filter lock held.
  void ListFormats();
  HRESULT Choose(const AudioFormatChoice& choice);

  const AudioEncoderSpec spec_;
  // Guarded by the filter lock.
  bool listed_ = false;
  std::vector<Listed> formats_;
  AudioFormatChoice chosen_;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_AUDIO_COMPRESSOR_H_
