/*
 * Builds fixed lists of GStreamer video and audio encoders the system knows how to drive, narrows
 * them once per process to those usable on this machine, and registers them as providers of the
 * two compressor device categories. The known lists come from MakeVideoEncoders and
 * MakeAudioEncoders and live in function-local statics. The available lists copy each known spec
 * and keep it only if three checks pass: its factory and every element of its chain are installed
 * and not hardware, and a one-frame or one-buffer probe maps to a media type. Each kept spec then
 * gets a name not yet taken. RegisterCompressors hands the device enumerator entries whose create
 * functions build a compressor filter from the captured spec.
 */
#include "platform/media/gst/compressor_catalog.h"

#include <gst/gst.h>

#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "platform/media/device_catalog.h"
#include "platform/media/media_type.h"

namespace velmora {
namespace {

// Shared tail of both H.264 chains: config-interval=-1 makes the parser repeat the parameter sets
// with every key frame, and the caps ask for a byte stream cut into whole access units.
constexpr char kH264Output[] =
    "h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au";

// The rate control of the video encoders keeps frames within kMaxCompressedFrameBytes (826 056
// bits): a VBV buffer of 800 kbit at 8 Mbit/s for x264, intra frames at most three times the
// per-frame share of 8 Mbit/s at 30 frames per second for VP8.
std::vector<VideoEncoderSpec> MakeVideoEncoders() {
  std::vector<VideoEncoderSpec> specs;
  VideoEncoderSpec x264;
  x264.factory = "x264enc";
  x264.friendlyName = "H.264 (x264)";
  x264.settings =
      "tune=zerolatency speed-preset=veryfast key-int-max=60 bitrate=8000 "
      "vbv-buf-capacity=100";
  x264.before = "video/x-raw,format=I420";
  x264.after = std::string("video/x-h264,profile=high ! ") + kH264Output;
  x264.keyFrameProperty = "key-int-max";
  x264.quality = {"pass", "qual", "quantizer", 50, 18, 0.84};
  specs.push_back(x264);

  VideoEncoderSpec vp8;
  vp8.factory = "vp8enc";
  vp8.friendlyName = "VP8";
  vp8.settings =
      "deadline=1 cpu-used=8 lag-in-frames=0 keyframe-max-dist=60 "
      "target-bitrate=8000000 max-intra-bitrate=300";
  vp8.keyFrameProperty = "keyframe-max-dist";
  // libvpx refuses a level below its minimum quantizer (4 by default).
  vp8.quality = {"end-usage", "cq", "cq-level", 63, 4, 0.9};
  specs.push_back(vp8);

  VideoEncoderSpec theora;
  theora.factory = "theoraenc";
  theora.friendlyName = "Theora";
  // Theora gets no bit rate here; only the key-frame distance is fixed.
  theora.settings = "keyframe-force=60";
  theora.keyFrameProperty = "keyframe-force";
  theora.quality = {"bitrate", "0", "quality", 0, 63, 0.75};
  specs.push_back(theora);

  VideoEncoderSpec mpeg4;
  mpeg4.factory = "avenc_mpeg4";
  mpeg4.friendlyName = "MPEG-4 Visual (libav)";
  mpeg4.settings = "gop-size=60 max-bframes=0";
  mpeg4.after = "mpeg4videoparse config-interval=-1";
  mpeg4.keyFrameProperty = "gop-size";
  // libav's MPEG-4 encoder gives every buffer the same time here; it neither reorders (no B
  // frames) nor drops frames, so the input's times fit in order.
  mpeg4.restampInOrder = true;
  mpeg4.quality = {"pass", "quant", "quantizer", 30, 2, 0.75};
  specs.push_back(mpeg4);

  VideoEncoderSpec openh264;
  openh264.factory = "openh264enc";
  openh264.friendlyName = "H.264 (OpenH264)";
  openh264.settings = "gop-size=60 bitrate=2000000";
  openh264.before = "video/x-raw,format=I420";
  openh264.after = kH264Output;
  openh264.keyFrameProperty = "gop-size";
  specs.push_back(openh264);  // rate control by bit rate only: no quality setting

  VideoEncoderSpec jpeg;
  jpeg.factory = "jpegenc";
  jpeg.friendlyName = "Motion JPEG";
  // Motion JPEG sets no key-frame property, since every JPEG picture stands alone.
  jpeg.quality = {nullptr, nullptr, "quality", 0, 100, 0.85};
  specs.push_back(jpeg);
  return specs;
}

std::vector<AudioEncoderSpec> MakeAudioEncoders() {
  // Six choices shared by Vorbis, MP3 and both AAC encoders, each as sample rate, channels and bit
  // rate in bit/s.
  const std::vector<AudioFormatChoice> common = {
      {44100, 2, 128000}, {44100, 2, 192000}, {48000, 2, 128000},
      {48000, 2, 192000}, {44100, 1, 64000},  {48000, 1, 64000},
  };
  constexpr size_t kCommonDefault = 2;  // 48 kHz stereo at 128 kbit/s
  std::vector<AudioEncoderSpec> specs;
  AudioEncoderSpec opus;
  opus.factory = "opusenc";
  opus.friendlyName = "Opus";
  opus.bitrateProperty = "bitrate";
  // Opus always codes at 48 kHz.
  opus.formats = {{48000, 2, 64000},
                  {48000, 2, 96000},
                  {48000, 2, 128000},
                  {48000, 1, 32000},
                  {48000, 1, 64000}};
  // Index 1 picks 48 kHz stereo at 96 kbit/s.
  opus.defaultFormat = 1;
  specs.push_back(opus);

  AudioEncoderSpec vorbis;
  vorbis.factory = "vorbisenc";
  vorbis.friendlyName = "Vorbis";
  vorbis.bitrateProperty = "bitrate";
  vorbis.formats = common;
  vorbis.defaultFormat = kCommonDefault;
  specs.push_back(vorbis);

  AudioEncoderSpec mp3;
  mp3.factory = "lamemp3enc";
  mp3.friendlyName = "MP3 (LAME)";
  mp3.settings = "target=bitrate cbr=true";
  mp3.after = "mpegaudioparse";
  mp3.bitrateProperty = "bitrate";
  // The formats give bit/s while lamemp3enc's bitrate property counts kbit/s, hence the unit of
  // 1000.
  mp3.bitrateUnit = 1000;
  mp3.formats = common;
  mp3.defaultFormat = kCommonDefault;
  specs.push_back(mp3);

  // Both AAC encoders share one setup and differ only in factory and name, so either or both can
  // be listed.
  for (const auto& [factory, name] :
       {std::pair{"avenc_aac", "AAC (libav)"}, std::pair{"voaacenc", "AAC (VisualOn)"}}) {
    AudioEncoderSpec aac;
    aac.factory = factory;
    aac.friendlyName = name;
    aac.after = "aacparse ! audio/mpeg,stream-format=raw";
    aac.bitrateProperty = "bitrate";
    aac.formats = common;
    aac.defaultFormat = kCommonDefault;
    specs.push_back(aac);
  }
  return specs;
}

// True only when the factory exists and its klass metadata does not contain "Hardware"; the found
// factory is unreferenced on both paths.
bool Installed(const std::string& factoryName) {
  GstElementFactory* factory = gst_element_factory_find(factoryName.c_str());
  if (factory == nullptr) return false;
  // A hardware encoder needs a device that may be missing or busy; it cannot be relied on.
  const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
  const bool hardware = klass != nullptr && std::strstr(klass, "Hardware") != nullptr;
  gst_object_unref(factory);
  return !hardware;
}

// Whether every element of a gst-launch chain is installed (words before '=' are properties).
bool ChainInstalled(const std::string& chain) {
  std::istringstream words(chain);
  std::string word;
  bool expectElement = true;
  // Example: for "h264parse config-interval=-1 ! video/x-h264,..." only h264parse is looked up.
  // config-interval=-1 follows an element and is skipped, and the word after "!" contains '/' so
  // it is taken as caps.
  while (words >> word) {
    if (word == "!") {
      expectElement = true;
      continue;
    }
    if (expectElement) {
      expectElement = false;
      // Caps filters ("video/x-raw,...") are not elements.
      if (word.find('/') == std::string::npos && !Installed(word)) return false;
    }
  }
  return true;
}

// Probes the chain fed by `source` and reports whether the output maps to a media type; the probed
// type is freed on success and failure alike.
bool Maps(const std::string& source, const std::string& chain) {
  AM_MEDIA_TYPE type = {};
  const bool ok = SUCCEEDED(ProbeCompressedType(source, chain, nullptr, &type));
  FreeMediaType(type);
  return ok;
}

// Appends " 2", " 3", ... to names that are taken.
std::string UniqueName(const std::string& name, std::set<std::string>* taken) {
  std::string unique = name;
  // insert fails while the name is taken. For example, with "Opus" and "Opus 2" taken, "Opus"
  // becomes "Opus 3", and the returned name is left in `taken`.
  for (int number = 2; !taken->insert(unique).second; ++number) {
    unique = name + " " + std::to_string(number);
  }
  return unique;
}

}  // namespace

// Built on the first call and shared afterwards; C++ makes this initialisation thread-safe.
const std::vector<VideoEncoderSpec>& KnownVideoEncoders() {
  static const std::vector<VideoEncoderSpec> specs = MakeVideoEncoders();
  return specs;
}

const std::vector<AudioEncoderSpec>& KnownAudioEncoders() {
  static const std::vector<AudioEncoderSpec> specs = MakeAudioEncoders();
  return specs;
}

const std::vector<VideoEncoderSpec>& AvailableVideoEncoders() {
  // The probes need an initialised registry, so gst_init runs before the static is built; later
  // calls to gst_init return at once.
  gst_init(nullptr, nullptr);
  static const std::vector<VideoEncoderSpec> available = [] {
    std::vector<VideoEncoderSpec> found;
    std::set<std::string> names;
    const std::string source =
        "videotestsrc num-buffers=1 ! video/x-raw,format=I420,width=320,height=240,"
        "framerate=30/1";
    // The spec is copied, so renaming it leaves KnownVideoEncoders unchanged; `names` keeps names
    // unique within the video list only.
    for (VideoEncoderSpec spec : KnownVideoEncoders()) {
      const std::string chain = VideoEncoderChain(spec);
      // The factory and element checks come first, so the probe pipeline runs only when every
      // element exists. The probe source is a single 320x240 I420 frame at 30 frames per second.
      if (!Installed(spec.factory) || !ChainInstalled(chain) || !Maps(source, chain)) continue;
      spec.friendlyName = UniqueName(spec.friendlyName, &names);
      found.push_back(std::move(spec));
    }
    return found;
  }();
  return available;
}

const std::vector<AudioEncoderSpec>& AvailableAudioEncoders() {
  gst_init(nullptr, nullptr);
  static const std::vector<AudioEncoderSpec> available = [] {
    std::vector<AudioEncoderSpec> found;
    std::set<std::string> names;
    for (AudioEncoderSpec spec : KnownAudioEncoders()) {
      // Only the default format is probed, with its bit rate; the index must lie within `formats`,
      // which the test checks for every known encoder.
      const AudioFormatChoice& choice = spec.formats[spec.defaultFormat];
      const std::string chain = AudioEncoderChain(spec, choice, /*withBitrate=*/true);
      if (!Installed(spec.factory) || !ChainInstalled(chain) ||
          !Maps(AudioProbeSource(choice), chain)) {
        continue;
      }
      spec.friendlyName = UniqueName(spec.friendlyName, &names);
      found.push_back(std::move(spec));
    }
    return found;
  }();
  return available;
}

HRESULT RegisterCompressors() {
  gst_init(nullptr, nullptr);
  // call_once keeps a second call from registering a second pair of providers.
  static std::once_flag registered;
  std::call_once(registered, [] {
    RegisterDeviceProvider(CLSID_VideoCompressorCategory, [] {
      std::vector<DeviceEntry> entries;
      for (const VideoEncoderSpec& spec : AvailableVideoEncoders()) {
        // The spec is captured by value, so each entry builds its filter with the renamed spec
        // even after this lambda returns.
        entries.push_back({spec.friendlyName, [spec](IBaseFilter** filter) -> HRESULT {
                             if (filter == nullptr) return E_POINTER;
                             *filter = nullptr;
                             ComPtr<VideoCompressor> compressor = VideoCompressor::Create(spec);
                             // The output was cleared first, so a failed Create leaves it null.
                             if (!compressor) return E_FAIL;
                             *filter = static_cast<IBaseFilter*>(compressor.Detach());
                             return S_OK;
                           }});
      }
      return entries;
    });
    RegisterDeviceProvider(CLSID_AudioCompressorCategory, [] {
      std::vector<DeviceEntry> entries;
      for (const AudioEncoderSpec& spec : AvailableAudioEncoders()) {
        entries.push_back({spec.friendlyName, [spec](IBaseFilter** filter) -> HRESULT {
                             if (filter == nullptr) return E_POINTER;
                             *filter = nullptr;
                             ComPtr<AudioCompressor> compressor = AudioCompressor::Create(spec);
                             if (!compressor) return E_FAIL;
                             *filter = static_cast<IBaseFilter*>(compressor.Detach());
                             return S_OK;
                           }});
      }
      return entries;
    });
  });
  return S_OK;
}

}  // namespace velmora
