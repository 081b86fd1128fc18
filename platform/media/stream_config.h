// IAMStreamConfig: the output formats a pin or filter can produce, and the one it is to
// produce. Our audio compressors offer it (the settings dialog lists their formats and the
// server picks one); capture pins may offer it for their formats.
//
// Slot order after IUnknown: SetFormat, GetFormat, GetNumberOfCapabilities, GetStreamCaps.
// - GetNumberOfCapabilities(count, size): the number of formats and the size in bytes of the
//   capabilities record of each (sizeof(AUDIO_STREAM_CONFIG_CAPS) for audio,
//   sizeof(VIDEO_STREAM_CONFIG_CAPS) for video).
// - GetStreamCaps(index, type, caps): *type becomes a new media type in task memory (free it
//   with DeleteMediaType), complete with its format block; caps (size bytes, may not be null)
//   is filled with the ranges around that format. S_FALSE for an index past the end,
//   E_INVALIDARG for a negative one.
// - SetFormat(type): the format to produce from now on; a null type goes back to the default.
//   VFW_E_NOT_STOPPED while the filter runs; VFW_E_INVALIDMEDIATYPE for a type that is not one
//   the object can produce; VFW_E_ALREADY_CONNECTED when the output is connected with another
//   type it cannot change to.
// - GetFormat(type): a new media type in task memory: the one set, else the connected one,
//   else the default.
#ifndef VELMORA_PLATFORM_MEDIA_STREAM_CONFIG_H_
#define VELMORA_PLATFORM_MEDIA_STREAM_CONFIG_H_

#include <cstddef>

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/media_type.h"
#include "platform/media/reference_time.h"

namespace velmora {

inline constexpr IID IID_IAMStreamConfig = MakeGuid("C6E13340-30AC-11D0-A18C-00A0C9118956");

// The ranges of one audio format (the platform's 52-byte layout).
struct AUDIO_STREAM_CONFIG_CAPS {
  GUID guid;  // MEDIATYPE_Audio
  ULONG MinimumChannels;
  ULONG MaximumChannels;
  ULONG ChannelsGranularity;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG BitsPerSampleGranularity;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
  ULONG SampleFrequencyGranularity;
};
static_assert(sizeof(AUDIO_STREAM_CONFIG_CAPS) == 52);

struct SIZE {
  LONG cx;
  LONG cy;
};

// The ranges of one video format (the platform's 128-byte layout).
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;  // FORMAT_VideoInfo, ...
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);
static_assert(offsetof(VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval) == 104);

class IAMStreamConfig : public IUnknown {
 public:
  virtual HRESULT SetFormat(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
  virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) = 0;

 protected:
  ~IAMStreamConfig() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_STREAM_CONFIG_H_
