/*
 * Implements the graph's reference clock. GetTime reads CLOCK_MONOTONIC, converts it to 100 ns
 * units and swaps it into an atomic, so a repeat of the last value handed out can be answered with
 * S_FALSE. The advise calls only clear the cookie and refuse. Objects are made only by Create and
 * delete themselves when the atomic count falls to zero.
 */
#include "platform/media/system_reference_clock.h"

#include <time.h>

#include <new>

namespace velmora {

REFERENCE_TIME MonotonicReferenceTime() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole seconds times kReferenceTimePerSecond, plus the nanoseconds divided by 100 with integer
  // division: 350 ns adds 3.
  return static_cast<REFERENCE_TIME>(now.tv_sec) * kReferenceTimePerSecond + now.tv_nsec / 100;
}

ComPtr<SystemReferenceClock> SystemReferenceClock::Create() {
  // The nothrow new makes Create return null instead of throwing; the count starts at 0, so the
  // first reference is the one the ComPtr takes.
  return ComPtr<SystemReferenceClock>(new (std::nothrow) SystemReferenceClock());
}

HRESULT SystemReferenceClock::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IReferenceClock) {
    *object = static_cast<IReferenceClock*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG SystemReferenceClock::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG SystemReferenceClock::Release() {
  // acq_rel makes the thread that deletes the clock see every write made before the other
  // releases.
  const ULONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

HRESULT SystemReferenceClock::GetTime(REFERENCE_TIME* time) {
  if (time == nullptr) return E_POINTER;
  *time = MonotonicReferenceTime();
  // The exchange stores the new time and fetches the previous one in one step; lastTime_ starts at
  // -1, so the first call always answers S_OK.
  const REFERENCE_TIME last = lastTime_.exchange(*time, std::memory_order_relaxed);
  return *time == last ? S_FALSE : S_OK;
}

HRESULT SystemReferenceClock::AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT,
                                         DWORD_PTR* adviseCookie) {
  // The cookie is zeroed even on refusal, so a caller never reads an unset value.
  if (adviseCookie != nullptr) *adviseCookie = 0;
  return E_NOTIMPL;
}

HRESULT SystemReferenceClock::AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE,
                                             DWORD_PTR* adviseCookie) {
  if (adviseCookie != nullptr) *adviseCookie = 0;
  return E_NOTIMPL;
}

HRESULT SystemReferenceClock::Unadvise(DWORD_PTR) { return E_NOTIMPL; }

}  // namespace velmora
