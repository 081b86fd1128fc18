// IMediaSeeking: the position of a stream in media time (REFERENCE_TIME, 100 ns units). The
// graph manager offers it for the whole graph and forwards seeks to the filters that offer it
// (file sources).
//
// Slot order after IUnknown: GetCapabilities, GetDuration, GetStopPosition,
// GetCurrentPosition, SetPositions, GetPositions.
// - GetDuration: the stream's length. E_NOTIMPL when no filter knows it.
// - GetCurrentPosition: the media time being presented now (frozen while paused).
// - SetPositions: each position with its flags (AM_SEEKING_*): NoPositioning leaves it as it
//   is, AbsolutePositioning sets it; either pointer may be null with NoPositioning. A seek
//   flushes the stream, and playback continues from the new position in the graph's state.
#ifndef VELMORA_PLATFORM_MEDIA_MEDIA_SEEKING_H_
#define VELMORA_PLATFORM_MEDIA_MEDIA_SEEKING_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/reference_time.h"

namespace velmora {

inline constexpr IID IID_IMediaSeeking = MakeGuid("36B73880-C2C8-11CF-8B46-00805F6CEF60");

// Position flags of SetPositions.
inline constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
inline constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
inline constexpr DWORD AM_SEEKING_RelativePositioning = 0x2;
inline constexpr DWORD AM_SEEKING_IncrementalPositioning = 0x3;
inline constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x3;

// Capability bits of GetCapabilities.
inline constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;

class IMediaSeeking : public IUnknown {
 public:
  virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
  virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                               DWORD stopFlags) = 0;
  virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;

 protected:
  ~IMediaSeeking() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_MEDIA_SEEKING_H_
