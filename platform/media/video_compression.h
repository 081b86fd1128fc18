// IAMVideoCompression: the settings of a video compressor that the server's settings dialog
// shows: whether it has a quality setting, its default and current quality, and key-frame
// spacing. Our compressors (platform/media/gst/video_compressor.h) offer it on the filter.
//
// Slot order after IUnknown: put_KeyFrameRate, get_KeyFrameRate, put_PFramesPerKeyFrame,
// get_PFramesPerKeyFrame, put_Quality, get_Quality, put_WindowSize, get_WindowSize, GetInfo,
// OverrideKeyFrame, OverrideFrameSize.
// - GetInfo: every out argument may be null (not asked for). The version and description are
//   UTF-16 text copied into the caller's buffers, whose sizes in bytes *versionBytes and
//   *descriptionBytes give and which get the bytes written; capabilities are CompressionCaps_*
//   bits.
// - get_Quality: the quality last set with put_Quality, or a negative value when none was set
//   (the compressor's default applies; GetInfo tells it); E_NOTIMPL without
//   CompressionCaps_CanQuality.
// - put_Quality: 0.0 (smallest) .. 1.0 (best); E_INVALIDARG outside; E_NOTIMPL for a
//   compressor without CompressionCaps_CanQuality.
// - Key-frame rate: frames from one key frame to the next; 0 lets the compressor choose, -1
//   asks for its default. P frames per key frame are the frames between two key frames that
//   are not B frames.
// - put/get_WindowSize, OverrideKeyFrame, OverrideFrameSize: E_NOTIMPL in ours.
#ifndef VELMORA_PLATFORM_MEDIA_VIDEO_COMPRESSION_H_
#define VELMORA_PLATFORM_MEDIA_VIDEO_COMPRESSION_H_

#include <cstdint>

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/wide_string.h"

namespace velmora {

inline constexpr IID IID_IAMVideoCompression = MakeGuid("C6E13343-30AC-11D0-A18C-00A0C9118956");

// Capability bits of IAMVideoCompression::GetInfo.
inline constexpr LONG CompressionCaps_CanQuality = 1;
inline constexpr LONG CompressionCaps_CanCrunch = 2;
inline constexpr LONG CompressionCaps_CanKeyFrame = 4;
inline constexpr LONG CompressionCaps_CanBFrame = 8;
inline constexpr LONG CompressionCaps_CanWindow = 0x10;

using DWORDLONG = uint64_t;

class IAMVideoCompression : public IUnknown {
 public:
  virtual HRESULT put_KeyFrameRate(LONG keyFrameRate) = 0;
  virtual HRESULT get_KeyFrameRate(LONG* keyFrameRate) = 0;
  virtual HRESULT put_PFramesPerKeyFrame(LONG pFramesPerKeyFrame) = 0;
  virtual HRESULT get_PFramesPerKeyFrame(LONG* pFramesPerKeyFrame) = 0;
  virtual HRESULT put_Quality(double quality) = 0;
  virtual HRESULT get_Quality(double* quality) = 0;
  virtual HRESULT put_WindowSize(DWORDLONG windowSize) = 0;
  virtual HRESULT get_WindowSize(DWORDLONG* windowSize) = 0;
  virtual HRESULT GetInfo(LPWSTR version, int* versionBytes, LPWSTR description,
                          int* descriptionBytes, LONG* defaultKeyFrameRate,
                          LONG* defaultPFramesPerKey, double* defaultQuality,
                          LONG* capabilities) = 0;
  virtual HRESULT OverrideKeyFrame(LONG frameNumber) = 0;
  virtual HRESULT OverrideFrameSize(LONG frameNumber, LONG size) = 0;

 protected:
  ~IAMVideoCompression() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_VIDEO_COMPRESSION_H_
