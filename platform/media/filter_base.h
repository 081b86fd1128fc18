// FilterBase: the common part of the filters we write (sample grabber, renderers, sources):
// the reference count, the state, the graph and name, the clock, and pin lookup. A filter
// derives from it, owns its pins (usually PinBase-derived members) and lists them through
// PinCount and PinAt.
//
// Lifetime: reference counted; Create functions of the derived filters hand out the first
// reference. Pins derived from PinBase count on their filter, so a reference to a pin keeps
// the filter, and thus the pin, alive. The filter holds no reference on its graph (the graph
// holds the filter) and one on its clock.
//
// Thread safety: the count is atomic. The filter lock (a recursive mutex, so that a pin's
// Connect may call into a downstream filter that calls back) serialises state changes,
// JoinFilterGraph, the clock and the connection handshakes of the filter's pins. The state is
// also readable without the lock (state()), for streaming threads, which must never take the
// filter lock: a state change may wait for them.
#ifndef VELMORA_PLATFORM_MEDIA_FILTER_BASE_H_
#define VELMORA_PLATFORM_MEDIA_FILTER_BASE_H_

#include <atomic>
#include <mutex>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/media/base_filter.h"
#include "platform/media/enum_pins.h"
#include "platform/media/filter_graph.h"
#include "platform/media/pin.h"
#include "platform/media/reference_clock.h"
#include "platform/media/reference_time.h"
#include "platform/media/wide_string.h"

namespace velmora {

class FilterBase : public IBaseFilter {
 public:
  FilterBase(const FilterBase&) = delete;
  FilterBase& operator=(const FilterBase&) = delete;

  // IUnknown: IID_IUnknown, IID_IPersist, IID_IMediaFilter and IID_IBaseFilter. A filter with
  // more faces overrides QueryInterface and falls back to this one.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IPersist: the class id given to the constructor.
  HRESULT GetClassID(CLSID* classId) override;

  // IMediaFilter. Stop, Pause and Run change the state under the filter lock, calling
  // OnStateChange for each step (Run from Stopped passes through Paused); a failing hook
  // leaves the state where it was and its result is returned. GetState answers at once (S_OK),
  // whatever the timeout. The clock is held with a reference.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;

  // IBaseFilter. EnumPins lists PinAt(0 .. PinCount()-1) as they are now. FindPin compares
  // `id` with each pin's QueryId. JoinFilterGraph stores the graph without a reference and the
  // name cut to kMaxFilterName units (null name: empty). QueryVendorInfo: E_NOTIMPL.
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR* vendorInfo) override;

  // The current state; any thread, no lock.
  FILTER_STATE state() const { return state_.load(std::memory_order_acquire); }
  // The start time given to the last Run. Call with the filter lock held.
  REFERENCE_TIME startTime() const { return startTime_; }
  // The filter lock (see Thread safety above).
  std::recursive_mutex& filterLock() { return filterMutex_; }

 protected:
  explicit FilterBase(const CLSID& classId);
  virtual ~FilterBase();

  // The filter's pins. PinAt gives the pin without adding a reference (null beyond the end).
  virtual int PinCount() = 0;
  virtual IPin* PinAt(int index) = 0;

  // Called with the filter lock held before the state moves from `from` to `to` (one step:
  // Stopped <-> Paused <-> Running). A failure stops the change. Sources start or stop their
  // streaming threads here; the default does nothing.
  virtual HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to);

 private:
  HRESULT ChangeStateLocked(FILTER_STATE to);

  const CLSID classId_;
  std::atomic<ULONG> count_{0};
  std::recursive_mutex filterMutex_;
  std::atomic<FILTER_STATE> state_{State_Stopped};  // written under filterMutex_
  // Guarded by filterMutex_.
  REFERENCE_TIME startTime_ = 0;
  ComPtr<IReferenceClock> clock_;
  IFilterGraph* graph_ = nullptr;  // not counted: the graph holds the filter
  WCHAR name_[kMaxFilterName] = {};
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_FILTER_BASE_H_
