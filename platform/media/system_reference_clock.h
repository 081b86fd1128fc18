// SystemReferenceClock: the filter graph's reference clock, the monotonic clock (CLOCK_MONOTONIC)
// in 100 ns units. GStreamer's system clock reads the same clock in nanoseconds, so a
// GStreamer-backed filter can use this time, times 100, as its pipeline's base time.
//
// Only GetTime is offered: every filter of ours waits on its own pipeline's clock or on its
// samples, so nobody calls the advise calls, which answer E_NOTIMPL.
//
// Thread safety: every call may come from any thread; the count and the last time handed out
// are atomic.
#ifndef VELMORA_PLATFORM_MEDIA_SYSTEM_REFERENCE_CLOCK_H_
#define VELMORA_PLATFORM_MEDIA_SYSTEM_REFERENCE_CLOCK_H_

#include <atomic>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/hresult.h"
#include "platform/media/reference_clock.h"
#include "platform/media/reference_time.h"

namespace velmora {

// The monotonic clock now, in 100 ns units.
REFERENCE_TIME MonotonicReferenceTime();

class SystemReferenceClock final : public IReferenceClock {
 public:
  // A new clock holding its first reference; null when memory runs out.
  static ComPtr<SystemReferenceClock> Create();

  SystemReferenceClock(const SystemReferenceClock&) = delete;
  SystemReferenceClock& operator=(const SystemReferenceClock&) = delete;

  // IUnknown: IID_IUnknown and IID_IReferenceClock.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IReferenceClock. GetTime: E_POINTER; S_OK, or S_FALSE when the time equals the one this
  // clock handed out last. The advise calls: E_NOTIMPL (see above).
  HRESULT GetTime(REFERENCE_TIME* time) override;
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                     DWORD_PTR* adviseCookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE semaphore,
                         DWORD_PTR* adviseCookie) override;
  HRESULT Unadvise(DWORD_PTR adviseCookie) override;

 private:
  SystemReferenceClock() = default;
  ~SystemReferenceClock() = default;

  std::atomic<ULONG> count_{0};
  std::atomic<REFERENCE_TIME> lastTime_{-1};
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_SYSTEM_REFERENCE_CLOCK_H_
