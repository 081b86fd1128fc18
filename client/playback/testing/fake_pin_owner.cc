/*
 * Stands in for the filter that owns output pins. QueryInterface gives the IBaseFilter face for
 * all four filter IIDs, and AddRef and Release only move an atomic count that tests read back.
 * Stop, Pause and Run set the state that GetState reports.
 */
#include "client/playback/testing/fake_pin_owner.h"

#include "platform/media/persist.h"

namespace velmora::client {

HRESULT FakePinOwner::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter ||
      iid == IID_IBaseFilter) {
    *object = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG FakePinOwner::AddRef() { return static_cast<ULONG>(++references_); }
// Never deletes the object, even when the count reaches zero, because the test owns it.
ULONG FakePinOwner::Release() { return static_cast<ULONG>(--references_); }

// There is no class ID to report, so the call always fails.
HRESULT FakePinOwner::GetClassID(CLSID*) { return E_FAIL; }

HRESULT FakePinOwner::Stop() {
  state_ = State_Stopped;
  return S_OK;
}

HRESULT FakePinOwner::Pause() {
  state_ = State_Paused;
  return S_OK;
}

HRESULT FakePinOwner::Run(REFERENCE_TIME) {
  state_ = State_Running;
  return S_OK;
}

HRESULT FakePinOwner::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  *state = state_;
  // VFW_S_CANT_CUE is a success code, so a caller sees the paused state as reached but learns that
  // the filter cannot cue.
  return *state == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

HRESULT FakePinOwner::SetSyncSource(IReferenceClock*) { return E_NOTIMPL; }
HRESULT FakePinOwner::GetSyncSource(IReferenceClock**) { return E_NOTIMPL; }
HRESULT FakePinOwner::EnumPins(IEnumPins**) { return E_NOTIMPL; }
HRESULT FakePinOwner::FindPin(LPCWSTR, IPin**) { return E_NOTIMPL; }
HRESULT FakePinOwner::QueryFilterInfo(FILTER_INFO*) { return E_NOTIMPL; }
HRESULT FakePinOwner::JoinFilterGraph(IFilterGraph*, LPCWSTR) { return E_NOTIMPL; }
HRESULT FakePinOwner::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

}  // namespace velmora::client
