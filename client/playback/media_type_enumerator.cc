/*
 * Hands out a pin's one media type through IEnumMediaTypes. Next copies the type record once until
 * Reset, and Skip and Clone move or copy the single done mark. Each AddRef and Release also adds
 * or drops a reference on the pin, so the pin and its record stay valid while any reference on the
 * enumerator remains.
 */
#include "client/playback/media_type_enumerator.h"

#include <new>

namespace velmora::client {

ComPtr<MediaTypeEnumerator> MediaTypeEnumerator::Create(IPin* pin, const AM_MEDIA_TYPE* mediaType,
                                                        bool done) {
  // Null arguments and a failed nothrow allocation both give an empty pointer.
  if (pin == nullptr || mediaType == nullptr) return nullptr;
  return ComPtr<MediaTypeEnumerator>(new (std::nothrow) MediaTypeEnumerator(pin, mediaType, done));
}

MediaTypeEnumerator::MediaTypeEnumerator(IPin* pin, const AM_MEDIA_TYPE* mediaType, bool done)
    : pin_(pin), mediaType_(mediaType), done_(done) {}

HRESULT MediaTypeEnumerator::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IEnumMediaTypes) {
    *object = static_cast<IEnumMediaTypes*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG MediaTypeEnumerator::AddRef() {
  pin_->AddRef();
  return static_cast<ULONG>(count_.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG MediaTypeEnumerator::Release() {
  pin_->Release();  // may destroy the filter and the pin; neither is touched again
  const LONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT MediaTypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (types == nullptr) return E_POINTER;
  // Without `fetched` the caller could not learn how many types came back, so only a count of 1
  // may leave it out.
  if (count == 0 || (count > 1 && fetched == nullptr)) return E_INVALIDARG;
  if (done_) {
    if (fetched != nullptr) *fetched = 0;
    return S_FALSE;
  }
  AM_MEDIA_TYPE* copy = CreateMediaType(mediaType_);
  if (copy == nullptr) return E_OUTOFMEMORY;
  types[0] = copy;
  // done_ is set only after the copy exists, so an E_OUTOFMEMORY leaves the type for a later call.
  done_ = true;
  if (fetched != nullptr) *fetched = 1;
  // Asking for 2 yields the one type with fetched 1, and S_FALSE for the shortfall.
  return count > 1 ? S_FALSE : S_OK;
}

HRESULT MediaTypeEnumerator::Skip(ULONG count) {
  if (count == 0) return S_OK;
  // Any count above 1 passes the end, whether or not the type was handed out already.
  if (count > 1) {
    done_ = true;
    return S_FALSE;
  }
  if (done_) return S_FALSE;
  done_ = true;
  return S_OK;
}

HRESULT MediaTypeEnumerator::Reset() {
  done_ = false;
  return S_OK;
}

HRESULT MediaTypeEnumerator::Clone(IEnumMediaTypes** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  // The clone starts with this enumerator's done mark and then keeps its own, and it takes its own
  // references on the pin.
  ComPtr<MediaTypeEnumerator> clone = Create(pin_, mediaType_, done_);
  if (!clone) return E_OUTOFMEMORY;
  *copy = clone.Detach();
  return S_OK;
}

}  // namespace velmora::client
