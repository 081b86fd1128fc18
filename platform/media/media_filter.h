// IMediaFilter: the state of a filter (stopped, paused, running) and its reference clock, as the
// graph manager drives them.
//
// Slot order after IPersist: Stop, Pause, Run, GetState, SetSyncSource, GetSyncSource.
// - Run's start time is the reference time at which the stream's time 0 is presented.
// - GetState reports the state in *state; S_OK, or VFW_S_CANT_CUE from a live source while it
//   is paused (it cannot produce data then), or VFW_S_STATE_INTERMEDIATE while a change is
//   still going on after the timeout. The timeout is in milliseconds; INFINITE waits.
// - SetSyncSource stores the clock with a reference of its own (null: none); GetSyncSource
//   hands it out with a reference added (null when none).
#ifndef VELMORA_PLATFORM_MEDIA_MEDIA_FILTER_H_
#define VELMORA_PLATFORM_MEDIA_MEDIA_FILTER_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/media/persist.h"
#include "platform/media/reference_time.h"

namespace velmora {

class IReferenceClock;

inline constexpr IID IID_IMediaFilter = MakeGuid("56A86899-0AD4-11CE-B03A-0020AF0BA770");

// A timeout that never ends (GetState and every other wait with a millisecond timeout).
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

enum FILTER_STATE {
  State_Stopped = 0,
  State_Paused = 1,
  State_Running = 2,
};

class IMediaFilter : public IPersist {
 public:
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;

 protected:
  ~IMediaFilter() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_MEDIA_FILTER_H_
