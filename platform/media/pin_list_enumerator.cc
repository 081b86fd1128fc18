/*
 * Implements a pin enumerator over a fixed vector of pin references with a cursor. Next hands out
 * added references from the cursor on, Skip and Reset move the cursor, and Clone copies both list
 * and cursor into a new object.
 */
#include "platform/media/pin_list_enumerator.h"

#include <algorithm>
#include <new>
#include <utility>

namespace velmora {

ComPtr<PinListEnumerator> PinListEnumerator::Create(std::vector<ComPtr<IPin>> pins,
                                                    size_t position) {
  // With nothrow, an allocation failure yields a null ComPtr, which Clone reports as
  // E_OUTOFMEMORY.
  return ComPtr<PinListEnumerator>(new (std::nothrow) PinListEnumerator(std::move(pins), position));
}

PinListEnumerator::PinListEnumerator(std::vector<ComPtr<IPin>> pins, size_t position)
    : pins_(std::move(pins)), position_(std::min(position, pins_.size())) {}

HRESULT PinListEnumerator::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IEnumPins) {
    *object = static_cast<IEnumPins*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG PinListEnumerator::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG PinListEnumerator::Release() {
  const ULONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

HRESULT PinListEnumerator::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (pins == nullptr) return E_POINTER;
  // fetched may be left null only when asking for a single pin.
  if (count > 1 && fetched == nullptr) return E_INVALIDARG;
  ULONG handedOut = 0;
  while (handedOut < count && position_ < pins_.size()) {
    pins_[position_++].CopyTo(&pins[handedOut++]);
  }
  if (fetched != nullptr) *fetched = handedOut;
  // Example: three pins with the cursor at 2 and count 2 hand out one pin, set *fetched to 1 and
  // return S_FALSE.
  return handedOut == count ? S_OK : S_FALSE;
}

HRESULT PinListEnumerator::Skip(ULONG count) {
  // Comparing against what is left avoids overflowing position_ + count, and skipping past the end
  // parks the cursor there.
  const size_t left = pins_.size() - position_;
  if (count > left) {
    position_ = pins_.size();
    return S_FALSE;
  }
  position_ += count;
  return S_OK;
}

HRESULT PinListEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT PinListEnumerator::Clone(IEnumPins** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  std::vector<ComPtr<IPin>> pins;
  try {
    pins = pins_;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *copy = Create(std::move(pins), position_).Detach();
  return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace velmora
