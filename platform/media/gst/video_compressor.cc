/*
 * Wraps a GStreamer video encoder, described by a VideoEncoderSpec, as a compressor filter on
 * CompressorBase. Raw video with a known picture size is accepted. DescribeChain stores the input
 * caps and returns a pipeline text (videoconvert, the encoder and any elements around it) plus a
 * one-frame probe source. IAMVideoCompression and IAMVfwCompressDialogs read and write properties
 * of the settings element. A frame rate from SendDriverMessage is kept under settingsMutex_ and
 * reaches the encoder through a rebuilt pipeline or updated input caps.
 */
#include "platform/media/gst/video_compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <string>

#include "platform/media/gst/stream_caps.h"
#include "platform/media/media_guids.h"
#include "platform/media/property_frame.h"
#include "platform/media/video_info_header.h"
#include "platform/media/wide_string.h"

namespace velmora {
namespace {

// Null caps, or caps with more than one structure, are not raw.
bool IsRawVideo(const GstCaps* caps) {
  return caps != nullptr && gst_caps_get_size(caps) == 1 &&
         gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-raw");
}

// Copies `text` into a caller's UTF-16 buffer of *bytes bytes, cut to fit with its terminator;
// *bytes becomes the bytes written.
void CopyWide(const std::string& text, LPWSTR dest, int* bytes) {
  if (dest == nullptr || bytes == nullptr) return;
  // Bytes become UTF-16 units with an odd last byte dropped, so 9 bytes give 4 units.
  const int units = *bytes / static_cast<int>(sizeof(WCHAR));
  if (units <= 0) {
    *bytes = 0;
    return;
  }
  // The +1 counts the terminator, so 3 units of text report 8 bytes.
  const size_t written = Utf8ToWide(text, dest, static_cast<size_t>(units));
  *bytes = static_cast<int>((written + 1) * sizeof(WCHAR));
}

}  // namespace

// For factory f, settings "a=1" and nothing before or after, the text is "videoconvert ! f
// name=encoder a=1".
std::string VideoEncoderChain(const VideoEncoderSpec& spec) {
  std::string text = "videoconvert ! ";
  if (!spec.before.empty()) text += spec.before + " ! ";
  text += spec.factory + " name=encoder " + spec.settings;
  if (!spec.after.empty()) text += " ! " + spec.after;
  return text;
}

ComPtr<VideoCompressor> VideoCompressor::Create(const VideoEncoderSpec& spec) {
  GstElement* settings = MakeSettingsElement(spec.factory, spec.settings);
  if (settings == nullptr) return nullptr;
  // The encoder's own key frame interval, read once here; put_KeyFrameRate falls back to it for 0
  // and -1. A property of any type is transformed to int64 and clamped to 0..INT32_MAX, so a
  // negative default reads as 0, and a value that cannot be transformed leaves 0.
  LONG defaultKeyFrameRate = 0;
  if (!spec.keyFrameProperty.empty() &&
      g_object_class_find_property(G_OBJECT_GET_CLASS(settings), spec.keyFrameProperty.c_str()) !=
          nullptr) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_INT64);
    GValue read = G_VALUE_INIT;
    GParamSpec* param =
        g_object_class_find_property(G_OBJECT_GET_CLASS(settings), spec.keyFrameProperty.c_str());
    g_value_init(&read, G_PARAM_SPEC_VALUE_TYPE(param));
    g_object_get_property(G_OBJECT(settings), spec.keyFrameProperty.c_str(), &read);
    if (g_value_transform(&read, &value)) {
      defaultKeyFrameRate =
          static_cast<LONG>(std::clamp<gint64>(g_value_get_int64(&value), 0, INT32_MAX));
    }
    g_value_unset(&read);
    g_value_unset(&value);
  }
  // The local settings reference is released once the compressor has been built from it.
  ComPtr<VideoCompressor> compressor(new (std::nothrow)
                                         VideoCompressor(spec, settings, defaultKeyFrameRate));
  gst_object_unref(settings);
  if (compressor && spec.quality.valueProperty != nullptr &&
      FAILED(compressor->ApplyQuality(spec.quality.defaultQuality))) {
    return nullptr;  // a quality mode the encoder does not have: a mistake in the catalog
  }
  return compressor;
}

VideoCompressor::VideoCompressor(const VideoEncoderSpec& spec, GstElement* settings,
                                 LONG defaultKeyFrameRate)
    : CompressorBase(CLSID_VelmoraVideoCompressor, settings, spec.friendlyName),
      spec_(spec),
      defaultKeyFrameRate_(defaultKeyFrameRate) {
  if (spec.restampInOrder) RestampInOrder();
}

VideoCompressor::~VideoCompressor() {
  if (inputCaps_ != nullptr) gst_caps_unref(inputCaps_);
}

// Only the two compressor interfaces are handled and AddRef'd here; any other id is answered by
// the base, with no second AddRef here.
HRESULT VideoCompressor::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IAMVideoCompression) {
    *object = static_cast<IAMVideoCompression*>(this);
  } else if (iid == IID_IAMVfwCompressDialogs) {
    *object = static_cast<IAMVfwCompressDialogs*>(this);
  } else {
    return CompressorBase::QueryInterface(iid, object);
  }
  AddRef();
  return S_OK;
}

// Connection ---------------------------------------------------------------------------------

HRESULT VideoCompressor::CheckInputType(const AM_MEDIA_TYPE& type) {
  // Accepts video whose mapped caps are raw and carry a width and height; the caps made for the
  // check are released either way.
  if (type.majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  GstCaps* caps = StreamCapsFromMediaType(type);
  const bool raw = IsRawVideo(caps);
  int width = 0;
  int height = 0;
  const bool sized = raw && CapsPictureSize(caps, &width, &height);
  if (caps != nullptr) gst_caps_unref(caps);
  return sized ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Returns a new copy for the caller to unref, or null before DescribeChain. A rate from
// SendDriverMessage replaces the framerate: 30000000/1000000 reduces by the gcd to 30/1. A pair
// still above G_MAXINT after reduction keeps the input's own framerate.
GstCaps* VideoCompressor::InputCaps() {
  std::lock_guard lock(settingsMutex_);
  if (inputCaps_ == nullptr) return nullptr;
  GstCaps* caps = gst_caps_copy(inputCaps_);
  if (rate_ != 0 && scale_ != 0) {
    // Reduced, because GStreamer's fractions are signed 32-bit numbers.
    const guint64 divisor = std::gcd(static_cast<guint64>(rate_), static_cast<guint64>(scale_));
    const guint64 numerator = rate_ / divisor;
    const guint64 denominator = scale_ / divisor;
    if (numerator <= G_MAXINT && denominator <= G_MAXINT) {
      gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, static_cast<int>(numerator),
                          static_cast<int>(denominator), nullptr);
    }
  }
  return caps;
}

// Takes ownership of the mapped caps, replacing earlier ones. The locked block ends before
// InputCaps is called, because InputCaps locks settingsMutex_ itself.
HRESULT VideoCompressor::DescribeChain(const AM_MEDIA_TYPE& type, CompressorChain* chain) {
  GstCaps* mapped = StreamCapsFromMediaType(type);
  if (!IsRawVideo(mapped)) {
    if (mapped != nullptr) gst_caps_unref(mapped);
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  {
    std::lock_guard lock(settingsMutex_);
    if (inputCaps_ != nullptr) gst_caps_unref(inputCaps_);
    inputCaps_ = mapped;
  }
  chain->inputCaps = InputCaps();
  chain->chain = VideoEncoderChain(spec_);
  // One black picture of the input's own form: the probe sees what the pipeline will see.
  gchar* capsText = gst_caps_to_string(chain->inputCaps);
  chain->probeSource =
      std::string("videotestsrc num-buffers=1 pattern=black ! capsfilter caps=\"") + capsText +
      "\"";
  g_free(capsText);
  return S_OK;
}

// IAMVideoCompression --------------------------------------------------------------------------

HRESULT VideoCompressor::ApplyQuality(double quality) {
  // Sets the mode property first when the spec has one, then the value by linear interpolation.
  // With atZero 51, atOne 0 and quality 0.5 the value is round(25.5) = 26, written as "26".
  const VideoQualityMode& mode = spec_.quality;
  if (mode.modeProperty != nullptr) {
    HRESULT hr = ApplySetting(mode.modeProperty, mode.modeValue);
    if (FAILED(hr)) return hr;
  }
  const double value = std::round(mode.atZero + (mode.atOne - mode.atZero) * quality);
  return ApplySetting(mode.valueProperty, std::to_string(static_cast<long long>(value)).c_str());
}

HRESULT VideoCompressor::put_Quality(double quality) {
  if (spec_.quality.valueProperty == nullptr) return E_NOTIMPL;
  if (!(quality >= 0.0 && quality <= 1.0)) return E_INVALIDARG;  // NaN too
  // quality_ changes only after the encoder took the value, so get_Quality never reports a
  // rejected one.
  const HRESULT hr = ApplyQuality(quality);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(settingsMutex_);
  quality_ = quality;
  return S_OK;
}

HRESULT VideoCompressor::get_Quality(double* quality) {
  if (quality == nullptr) return E_POINTER;
  if (spec_.quality.valueProperty == nullptr) return E_NOTIMPL;
  std::lock_guard lock(settingsMutex_);
  *quality = quality_;
  return S_OK;
}

HRESULT VideoCompressor::put_KeyFrameRate(LONG keyFrameRate) {
  if (spec_.keyFrameProperty.empty()) return E_NOTIMPL;
  // -1 and 0 both ask for the encoder's choice; anything lower is rejected.
  if (keyFrameRate < -1) return E_INVALIDARG;
  // 0 lets the encoder choose, which is what its default does too.
  const LONG value = keyFrameRate <= 0 ? defaultKeyFrameRate_ : keyFrameRate;
  return ApplySetting(spec_.keyFrameProperty.c_str(), std::to_string(value).c_str());
}

// Reads the live property, so the result follows put_KeyFrameRate. A negative value reads as 0; a
// failed transform gives 0 with E_FAIL.
HRESULT VideoCompressor::get_KeyFrameRate(LONG* keyFrameRate) {
  if (keyFrameRate == nullptr) return E_POINTER;
  if (spec_.keyFrameProperty.empty()) return E_NOTIMPL;
  GParamSpec* param =
      g_object_class_find_property(G_OBJECT_GET_CLASS(settings()), spec_.keyFrameProperty.c_str());
  if (param == nullptr) return E_NOTIMPL;
  GValue read = G_VALUE_INIT;
  GValue value = G_VALUE_INIT;
  g_value_init(&read, G_PARAM_SPEC_VALUE_TYPE(param));
  g_value_init(&value, G_TYPE_INT64);
  g_object_get_property(G_OBJECT(settings()), spec_.keyFrameProperty.c_str(), &read);
  const bool ok = g_value_transform(&read, &value);
  *keyFrameRate =
      ok ? static_cast<LONG>(std::clamp<gint64>(g_value_get_int64(&value), 0, INT32_MAX)) : 0;
  g_value_unset(&read);
  g_value_unset(&value);
  return ok ? S_OK : E_FAIL;
}

HRESULT VideoCompressor::put_PFramesPerKeyFrame(LONG pFramesPerKeyFrame) {
  // INT32_MAX is refused because the +1 below would overflow; 24 P frames become a key frame rate
  // of 25.
  if (pFramesPerKeyFrame < 0 || pFramesPerKeyFrame == INT32_MAX) return E_INVALIDARG;
  // Without B frames every frame between two key frames is a P frame.
  return put_KeyFrameRate(pFramesPerKeyFrame + 1);
}

HRESULT VideoCompressor::get_PFramesPerKeyFrame(LONG* pFramesPerKeyFrame) {
  if (pFramesPerKeyFrame == nullptr) return E_POINTER;
  // A key frame rate of 25 gives 24, and 0, the encoder's choice, gives 0.
  LONG keyFrameRate = 0;
  const HRESULT hr = get_KeyFrameRate(&keyFrameRate);
  if (FAILED(hr)) return hr;
  *pFramesPerKeyFrame = keyFrameRate > 0 ? keyFrameRate - 1 : 0;
  return S_OK;
}

HRESULT VideoCompressor::put_WindowSize(DWORDLONG) { return E_NOTIMPL; }
HRESULT VideoCompressor::get_WindowSize(DWORDLONG*) { return E_NOTIMPL; }
HRESULT VideoCompressor::OverrideKeyFrame(LONG) { return E_NOTIMPL; }
HRESULT VideoCompressor::OverrideFrameSize(LONG, LONG) { return E_NOTIMPL; }

HRESULT VideoCompressor::GetInfo(LPWSTR version, int* versionBytes, LPWSTR description,
                                 int* descriptionBytes, LONG* defaultKeyFrameRate,
                                 LONG* defaultPFramesPerKey, double* defaultQuality,
                                 LONG* capabilities) {
  // The factory name, followed by its plugin's version when the settings element's factory and
  // plugin can be found.
  std::string versionText = spec_.factory;
  if (GstElementFactory* factory = gst_element_get_factory(settings())) {
    if (GstPlugin* plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(factory))) {
      versionText += std::string(" ") + gst_plugin_get_version(plugin);
      gst_object_unref(plugin);
    }
  }
  CopyWide(versionText, version, versionBytes);
  CopyWide(spec_.friendlyName, description, descriptionBytes);
  // Each output pointer is optional. The P-frame default is derived from the key frame default as
  // in get_PFramesPerKeyFrame.
  if (defaultKeyFrameRate != nullptr) *defaultKeyFrameRate = defaultKeyFrameRate_;
  if (defaultPFramesPerKey != nullptr) {
    *defaultPFramesPerKey = defaultKeyFrameRate_ > 0 ? defaultKeyFrameRate_ - 1 : 0;
  }
  const bool canQuality = spec_.quality.valueProperty != nullptr;
  // -1 means no quality control; a capability flag is set only for what the spec provides.
  if (defaultQuality != nullptr) *defaultQuality = canQuality ? spec_.quality.defaultQuality : -1;
  if (capabilities != nullptr) {
    *capabilities = (canQuality ? CompressionCaps_CanQuality : 0) |
                    (spec_.keyFrameProperty.empty() ? 0 : CompressionCaps_CanKeyFrame);
  }
  return S_OK;
}

// IAMVfwCompressDialogs --------------------------------------------------------------------------

HRESULT VideoCompressor::ShowDialog(int dialog, OAHWND owner) {
  // QueryConfig answers S_OK, since a configuration page exists, and QueryAbout answers S_FALSE.
  switch (dialog) {
    case VfwCompressDialog_QueryConfig:
      return S_OK;
    case VfwCompressDialog_QueryAbout:
      return S_FALSE;
    case VfwCompressDialog_Config: {
      // The caption is the friendly name, cut to fit 128 UTF-16 units.
      WCHAR caption[128] = {};
      Utf8ToWide(friendlyName(), caption, std::size(caption));
      IUnknown* objects[] = {static_cast<IAMVfwCompressDialogs*>(this)};
      const CLSID pages[] = {CLSID_ElementPropertiesPage};
      return OleCreatePropertyFrame(owner, 0, 0, caption, 1, objects, 1, pages, 0, 0, nullptr);
    }
    case VfwCompressDialog_About:
      return E_NOTIMPL;
    default:
      return E_INVALIDARG;
  }
}

HRESULT VideoCompressor::GetState(void*, int*) { return E_NOTIMPL; }
HRESULT VideoCompressor::SetState(void*, int) { return E_NOTIMPL; }

HRESULT VideoCompressor::SendDriverMessage(int message, LONG_PTR dw1, LONG_PTR dw2) {
  // dw1 points to an ICCOMPRESSFRAMES and dw2 gives its size, which must be at least the struct's
  // size.
  if (message != ICM_COMPRESS_FRAMES_INFO) return ICERR_UNSUPPORTED;
  if (dw1 == 0 || dw2 < static_cast<LONG_PTR>(sizeof(ICCOMPRESSFRAMES))) return ICERR_BADPARAM;
  ICCOMPRESSFRAMES frames;
  std::memcpy(&frames, reinterpret_cast<const void*>(dw1), sizeof frames);
  // A rate of n/0 frames per second says nothing usable: the input's own rate stays.
  if (frames.dwRate == 0 || frames.dwScale == 0) return ICERR_OK;
  {
    // Stored first so that either branch below sees the rate through InputCaps.
    std::lock_guard lock(settingsMutex_);
    rate_ = frames.dwRate;
    scale_ = frames.dwScale;
  }
  // Before the output connects, the output type is made again with the new rate; later the
  // encoder is told through its input caps.
  std::lock_guard lock(filterLock());
  // filterLock keeps connection and state fixed while a branch is chosen. settingsMutex_ is not
  // held here, since InputCaps takes it again.
  if (InputConnected() && !OutputConnected() && state() == State_Stopped) {
    RebuildPipeline();
  } else if (GstCaps* caps = InputCaps()) {
    UpdateInputCaps(caps);
    gst_caps_unref(caps);
  }
  return ICERR_OK;
}

}  // namespace velmora
