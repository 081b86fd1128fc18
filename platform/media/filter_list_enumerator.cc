/*
 * Serves a fixed list of filter references through IEnumFilters, with a position that Next and
 * Skip move forward and Reset sets back to zero. Create is the only way to make one, because the
 * constructor is private. The reference count is atomic, and the object deletes itself when the
 * count reaches zero. Clone copies the list and the position into a separate enumerator, so the
 * two then move independently.
 */
#include "platform/media/filter_list_enumerator.h"

#include <algorithm>
#include <new>
#include <utility>

namespace velmora {

ComPtr<FilterListEnumerator> FilterListEnumerator::Create(std::vector<ComPtr<IBaseFilter>> filters,
                                                          size_t position) {
  return ComPtr<FilterListEnumerator>(new (std::nothrow)
                                          FilterListEnumerator(std::move(filters), position));
}

FilterListEnumerator::FilterListEnumerator(std::vector<ComPtr<IBaseFilter>> filters,
                                           size_t position)
    : filters_(std::move(filters)), position_(std::min(position, filters_.size())) {}

HRESULT FilterListEnumerator::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IEnumFilters) {
    *object = static_cast<IEnumFilters*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG FilterListEnumerator::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG FilterListEnumerator::Release() {
  // acq_rel makes earlier writes from other holders visible before the delete.
  const ULONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

HRESULT FilterListEnumerator::Next(ULONG count, IBaseFilter** filters, ULONG* fetched) {
  if (filters == nullptr) return E_POINTER;
  // A count of 1 may omit `fetched`.
  if (count > 1 && fetched == nullptr) return E_INVALIDARG;
  ULONG handedOut = 0;
  // Example: 3 filters at position 1 with Next(5) hands out 2, sets fetched to 2 and returns
  // S_FALSE.
  while (handedOut < count && position_ < filters_.size()) {
    filters_[position_++].CopyTo(&filters[handedOut++]);
  }
  if (fetched != nullptr) *fetched = handedOut;
  return handedOut == count ? S_OK : S_FALSE;
}

HRESULT FilterListEnumerator::Skip(ULONG count) {
  // Example: 4 filters at position 3 with Skip(2) leaves 1, so it stops at 4 and returns S_FALSE;
  // Skip(1) reaches the end with S_OK.
  const size_t left = filters_.size() - position_;
  if (count > left) {
    position_ = filters_.size();
    return S_FALSE;
  }
  position_ += count;
  return S_OK;
}

HRESULT FilterListEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT FilterListEnumerator::Clone(IEnumFilters** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  std::vector<ComPtr<IBaseFilter>> filters;
  try {
    filters = filters_;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *copy = Create(std::move(filters), position_).Detach();
  return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace velmora
