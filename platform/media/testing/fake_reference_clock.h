// FakeReferenceClock: a reference clock that moves only when the test moves it, so that tests
// of the graph's timing (start times, positions, pauses) need no sleeping.
//
// Thread safety: the time is atomic; any thread may read or move it.
#ifndef VELMORA_PLATFORM_MEDIA_TESTING_FAKE_REFERENCE_CLOCK_H_
#define VELMORA_PLATFORM_MEDIA_TESTING_FAKE_REFERENCE_CLOCK_H_

#include <atomic>

#include "platform/com/com_ptr.h"
#include "platform/media/reference_clock.h"
#include "platform/media/reference_time.h"

namespace velmora {

class FakeReferenceClock final : public IReferenceClock {
 public:
  // A new clock at `now`; null when memory runs out.
  static ComPtr<FakeReferenceClock> Create(REFERENCE_TIME now = 0);

  FakeReferenceClock(const FakeReferenceClock&) = delete;
  FakeReferenceClock& operator=(const FakeReferenceClock&) = delete;

  void Set(REFERENCE_TIME now) { now_.store(now); }
  void Advance(REFERENCE_TIME span) { now_.fetch_add(span); }
  REFERENCE_TIME now() const { return now_.load(); }

  // IUnknown: IID_IUnknown and IID_IReferenceClock.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IReferenceClock: GetTime gives the set time (S_OK); the advise calls are E_NOTIMPL.
  HRESULT GetTime(REFERENCE_TIME* time) override;
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                     DWORD_PTR* adviseCookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE semaphore,
                         DWORD_PTR* adviseCookie) override;
  HRESULT Unadvise(DWORD_PTR adviseCookie) override;

 private:
  explicit FakeReferenceClock(REFERENCE_TIME now) : now_(now) {}
  ~FakeReferenceClock() = default;

  std::atomic<ULONG> count_{0};
  std::atomic<REFERENCE_TIME> now_;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_TESTING_FAKE_REFERENCE_CLOCK_H_
