/*
 * Create deep-copies the given types into types_, and every Next hands out a further copy of the
 * entry at position_. Only Next, Skip, Reset and the clamp in Create move position_. Clone passes
 * pointers to its own copies back through Create, so the clone owns separate copies and starts at
 * the same position. The object deletes itself when Release brings the count to 0.
 */
#include "platform/media/media_type_list_enumerator.h"

#include <algorithm>
#include <new>

namespace velmora {

ComPtr<MediaTypeListEnumerator> MediaTypeListEnumerator::Create(
    const std::vector<const AM_MEDIA_TYPE*>& types, size_t position) {
  ComPtr<MediaTypeListEnumerator> enumerator(new (std::nothrow) MediaTypeListEnumerator());
  if (!enumerator) return nullptr;
  try {
    enumerator->types_.reserve(types.size());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (const AM_MEDIA_TYPE* type : types) {
    AM_MEDIA_TYPE copy = {};
    // On failure the returned ComPtr releases the enumerator, whose destructor frees the copies
    // already pushed; the failed copy was zeroed and owns nothing.
    if (FAILED(CopyMediaType(&copy, type))) return nullptr;
    enumerator->types_.push_back(copy);  // capacity reserved above: cannot throw
  }
  // A position past the end means everything was handed out: a position of 5 with 3 types becomes
  // 3.
  enumerator->position_ = std::min(position, enumerator->types_.size());
  return enumerator;
}

MediaTypeListEnumerator::~MediaTypeListEnumerator() {
  for (AM_MEDIA_TYPE& type : types_) FreeMediaType(type);
}

HRESULT MediaTypeListEnumerator::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IEnumMediaTypes) {
    *object = static_cast<IEnumMediaTypes*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG MediaTypeListEnumerator::AddRef() {
  return count_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG MediaTypeListEnumerator::Release() {
  const ULONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

HRESULT MediaTypeListEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (types == nullptr) return E_POINTER;
  if (count > 1 && fetched == nullptr) return E_INVALIDARG;
  ULONG handedOut = 0;
  HRESULT result = S_OK;
  // With 3 types, a position of 1 and a count of 4, two copies are handed out, *fetched is 2 and
  // the result is S_FALSE.
  while (handedOut < count && position_ < types_.size()) {
    AM_MEDIA_TYPE* copy = CreateMediaType(&types_[position_]);
    if (copy == nullptr) {
      result = E_OUTOFMEMORY;
      break;
    }
    types[handedOut++] = copy;
    ++position_;
  }
  if (fetched != nullptr) *fetched = handedOut;
  if (FAILED(result)) return result;
  return handedOut == count ? S_OK : S_FALSE;
}

HRESULT MediaTypeListEnumerator::Skip(ULONG count) {
  const size_t left = types_.size() - position_;
  // A skip that is too large goes to the end: with 4 types at position 1, Skip(5) leaves the
  // position at 4.
  if (count > left) {
    position_ = types_.size();
    return S_FALSE;
  }
  position_ += count;
  return S_OK;
}

HRESULT MediaTypeListEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT MediaTypeListEnumerator::Clone(IEnumMediaTypes** copy) {
  if (copy == nullptr) return E_POINTER;
  std::vector<const AM_MEDIA_TYPE*> types;
  try {
    types.reserve(types_.size());
  } catch (const std::bad_alloc&) {
    *copy = nullptr;
    return E_OUTOFMEMORY;
  }
  for (const AM_MEDIA_TYPE& type : types_) types.push_back(&type);
  *copy = Create(types, position_).Detach();
  return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace velmora
