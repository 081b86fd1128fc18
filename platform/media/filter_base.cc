/*
 * Supplies what FilterBase-derived filters share: reference counting, the Stopped, Paused and
 * Running state machine, the clock, the graph and name, and pin listing and lookup. Stop, Pause
 * and Run take the recursive filter lock and hand over to ChangeStateLocked. That function moves
 * one step at a time and asks the derived OnStateChange hook before each step. EnumPins and
 * FindPin walk the derived PinCount and PinAt.
 */
#include "platform/media/filter_base.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/media/pin_list_enumerator.h"

namespace velmora {
namespace {

// True only when both null-terminated strings have the same units and end at the same place.
bool SameWide(LPCWSTR a, LPCWSTR b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

FilterBase::FilterBase(const CLSID& classId) : classId_(classId) {}

FilterBase::~FilterBase() = default;

HRESULT FilterBase::QueryInterface(const IID& iid, void** object) {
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

// The count starts at 0, so the Create function's AddRef gives the first reference.
ULONG FilterBase::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG FilterBase::Release() {
  // acq_rel makes every other thread's earlier writes visible before the last Release deletes the
  // object.
  const ULONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

HRESULT FilterBase::GetClassID(CLSID* classId) {
  if (classId == nullptr) return E_POINTER;
  *classId = classId_;
  return S_OK;
}

// State ------------------------------------------------------------------------------------

HRESULT FilterBase::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
  (void)from;
  (void)to;
  return S_OK;
}

// For Stopped to Running, the hook runs for (Stopped, Paused) and then for (Paused, Running). If
// the second call fails, the filter stays Paused and that failure is returned.
HRESULT FilterBase::ChangeStateLocked(FILTER_STATE to) {
  const FILTER_STATE from = state();
  if (from == to) return S_OK;
  // Stopped and Running are never neighbours: go through Paused.
  if ((from == State_Stopped && to == State_Running) ||
      (from == State_Running && to == State_Stopped)) {
    HRESULT hr = ChangeStateLocked(State_Paused);
    if (FAILED(hr)) return hr;
    return ChangeStateLocked(to);
  }
  HRESULT hr = OnStateChange(from, to);
  if (FAILED(hr)) return hr;
  // The state is stored only after the hook accepts the step, so a failing hook leaves it
  // unchanged.
  state_.store(to, std::memory_order_release);
  return S_OK;
}

HRESULT FilterBase::Stop() {
  std::lock_guard lock(filterMutex_);
  return ChangeStateLocked(State_Stopped);
}

HRESULT FilterBase::Pause() {
  std::lock_guard lock(filterMutex_);
  return ChangeStateLocked(State_Paused);
}

HRESULT FilterBase::Run(REFERENCE_TIME start) {
  std::lock_guard lock(filterMutex_);
  // The start time is recorded even when the state change then fails.
  startTime_ = start;
  return ChangeStateLocked(State_Running);
}

HRESULT FilterBase::GetState(DWORD timeoutMs, FILTER_STATE* state) {
  (void)timeoutMs;
  if (state == nullptr) return E_POINTER;
  *state = this->state();
  return S_OK;
}

HRESULT FilterBase::SetSyncSource(IReferenceClock* clock) {
  ComPtr<IReferenceClock> old;
  {
    std::lock_guard lock(filterMutex_);
    old = std::move(clock_);
    clock_ = ComPtr<IReferenceClock>(clock);
  }
  return S_OK;  // the old clock goes outside the lock
}

HRESULT FilterBase::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  std::lock_guard lock(filterMutex_);
  return clock_.CopyTo(clock);
}

// Pins and graph --------------------------------------------------------------------------

HRESULT FilterBase::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) return E_POINTER;
  *pins = nullptr;
  // Each ComPtr holds a reference on its pin while the enumerator exists; null slots from PinAt
  // are skipped.
  std::vector<ComPtr<IPin>> list;
  try {
    const int count = PinCount();
    for (int i = 0; i < count; ++i) {
      if (IPin* pin = PinAt(i)) list.emplace_back(pin);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *pins = PinListEnumerator::Create(std::move(list)).Detach();
  // A null enumerator from Create is reported as out of memory.
  return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterBase::FindPin(LPCWSTR id, IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = nullptr;
  if (id == nullptr) return E_POINTER;
  const int count = PinCount();
  for (int i = 0; i < count; ++i) {
    IPin* candidate = PinAt(i);
    if (candidate == nullptr) continue;
    LPWSTR candidateId = nullptr;
    // Pins that fail QueryId or give no id are skipped rather than ending the search.
    if (FAILED(candidate->QueryId(&candidateId)) || candidateId == nullptr) continue;
    const bool found = SameWide(candidateId, id);
    // The id is task memory from QueryId and is freed before deciding, found or not.
    CoTaskMemFree(candidateId);
    if (found) {
      candidate->AddRef();
      *pin = candidate;
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT FilterBase::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  std::lock_guard lock(filterMutex_);
  // The whole buffer is copied, terminator included, because name_ is always terminated within
  // kMaxFilterName.
  std::copy(std::begin(name_), std::end(name_), info->achName);
  info->pGraph = graph_;
  // The caller receives a counted graph pointer, although the filter itself holds none.
  if (graph_ != nullptr) graph_->AddRef();
  return S_OK;
}

HRESULT FilterBase::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  std::lock_guard lock(filterMutex_);
  graph_ = graph;
  size_t length = 0;
  if (name != nullptr) {
    // Cut at the field's size; a surrogate pair is not split.
    while (length < kMaxFilterName - 1 && name[length] != 0) ++length;
    // With N = kMaxFilterName: if the name is longer than N - 1 units and unit N - 2 is a high
    // surrogate, length drops to N - 2, so the pair is dropped whole.
    if (length == kMaxFilterName - 1 && name[length] != 0 && length > 0 &&
        name[length - 1] >= 0xD800 && name[length - 1] <= 0xDBFF) {
      --length;
    }
    std::copy(name, name + length, name_);
  }
  // Also empties the stored name when `name` is null, since length stays 0.
  name_[length] = 0;
  return S_OK;
}

HRESULT FilterBase::QueryVendorInfo(LPWSTR* vendorInfo) {
  if (vendorInfo != nullptr) *vendorInfo = nullptr;
  return E_NOTIMPL;
}

}  // namespace velmora
