/*
 * Implements the fake clock's COM face. Create allocates without throwing, so a null result means
 * memory ran out. GetTime reads the atomic time that Set and Advance move, and every advise call
 * is refused.
 */
#include "platform/media/testing/fake_reference_clock.h"

#include <new>

namespace velmora {

ComPtr<FakeReferenceClock> FakeReferenceClock::Create(REFERENCE_TIME now) {
  return ComPtr<FakeReferenceClock>(new (std::nothrow) FakeReferenceClock(now));
}

HRESULT FakeReferenceClock::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IReferenceClock) {
    *object = static_cast<IReferenceClock*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG FakeReferenceClock::AddRef() { return count_.fetch_add(1) + 1; }

ULONG FakeReferenceClock::Release() {
  // fetch_sub returns the value before the decrement, so subtracting one gives the new count; from
  // 1 it yields 1, count becomes 0, and the clock deletes itself.
  const ULONG count = count_.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

HRESULT FakeReferenceClock::GetTime(REFERENCE_TIME* time) {
  if (time == nullptr) return E_POINTER;
  *time = now_.load();
  return S_OK;
}

HRESULT FakeReferenceClock::AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) {
  return E_NOTIMPL;
}

HRESULT FakeReferenceClock::AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) {
  return E_NOTIMPL;
}

HRESULT FakeReferenceClock::Unadvise(DWORD_PTR) { return E_NOTIMPL; }

}  // namespace velmora
