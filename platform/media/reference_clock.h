// IReferenceClock: the clock a filter graph runs on, in REFERENCE_TIME units that only move
// forward. Filters receive it through IMediaFilter::SetSyncSource.
//
// Slot order after IUnknown: GetTime, AdviseTime, AdvisePeriodic, Unadvise.
// - GetTime: the current time (S_OK, or S_FALSE when it has not moved since the last call).
// - AdviseTime signals `event` once at baseTime + streamTime; AdvisePeriodic releases
//   `semaphore` every periodTime from startTime. Both store a cookie that Unadvise takes.
#ifndef VELMORA_PLATFORM_MEDIA_REFERENCE_CLOCK_H_
#define VELMORA_PLATFORM_MEDIA_REFERENCE_CLOCK_H_

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/reference_time.h"

namespace velmora {

// An integer as wide as a pointer, and the wait handles of the advise calls, carried in one.
using DWORD_PTR = uintptr_t;
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;

inline constexpr IID IID_IReferenceClock = MakeGuid("56A86897-0AD4-11CE-B03A-0020AF0BA770");

class IReferenceClock : public IUnknown {
 public:
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
  virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                             DWORD_PTR* adviseCookie) = 0;
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                 HSEMAPHORE semaphore, DWORD_PTR* adviseCookie) = 0;
  virtual HRESULT Unadvise(DWORD_PTR adviseCookie) = 0;

 protected:
  ~IReferenceClock() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_REFERENCE_CLOCK_H_
