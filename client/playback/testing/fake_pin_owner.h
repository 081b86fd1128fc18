// FakePinOwner: a test double of the filter that owns output pins: the IBaseFilter face a pin
// hands out and the PinOwner calls a pin makes, with a reference count to read back.
//
// It is never freed by Release: the test owns it and must outlive every pin made with it.
// references() is the number of references taken and not yet dropped, which is what the pins'
// reference rules are about. GetState answers the state set (VFW_S_CANT_CUE while paused);
// Stop, Pause and Run set it. The remaining filter operations answer E_NOTIMPL.
//
// Thread safety: the count and the state are atomic.
#ifndef VELMORA_CLIENT_PLAYBACK_TESTING_FAKE_PIN_OWNER_H_
#define VELMORA_CLIENT_PLAYBACK_TESTING_FAKE_PIN_OWNER_H_

#include <atomic>

#include "client/playback/pin_owner.h"
#include "platform/media/base_filter.h"
#include "platform/media/media_filter.h"

namespace velmora::client {

class FakePinOwner final : public IBaseFilter, public PinOwner {
 public:
  FakePinOwner() = default;
  FakePinOwner(const FakePinOwner&) = delete;
  FakePinOwner& operator=(const FakePinOwner&) = delete;
  ~FakePinOwner() = default;

  void SetState(FILTER_STATE state) { state_ = state; }
  int references() const { return references_; }

  // IUnknown: IID_IUnknown, IID_IPersist, IID_IMediaFilter, IID_IBaseFilter.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IPersist, IMediaFilter, IBaseFilter.
  HRESULT GetClassID(CLSID* classId) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR* vendorInfo) override;
  // PinOwner.
  IBaseFilter* Filter() override { return this; }

 private:
  std::atomic<int> references_{0};
  std::atomic<FILTER_STATE> state_{State_Stopped};
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_PLAYBACK_TESTING_FAKE_PIN_OWNER_H_
