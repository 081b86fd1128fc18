/*
 * Deep copying and freeing of AM_MEDIA_TYPE: CopyMediaType and FreeMediaType work on a record in
 * place, and CreateMediaType and DeleteMediaType wrap them around a record that itself lives in
 * task memory.
 */
#include "platform/media/media_type.h"

#include <cstring>

#include "platform/com/task_memory.h"

namespace velmora {

HRESULT CopyMediaType(AM_MEDIA_TYPE* dest, const AM_MEDIA_TYPE* source) {
  if (dest == nullptr) return E_POINTER;
  if (source == nullptr || (source->cbFormat != 0 && source->pbFormat == nullptr)) {
    *dest = {};
    return E_POINTER;
  }
  BYTE* format = nullptr;
  if (source->cbFormat != 0) {
    format = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (format == nullptr) {
      *dest = {};
      return E_OUTOFMEMORY;
    }
    std::memcpy(format, source->pbFormat, source->cbFormat);
  }
  *dest = *source;
  // The struct copy above took the source's pointer; this replaces it with the block just copied,
  // or with null when cbFormat is 0.
  dest->pbFormat = format;
  if (dest->pUnk != nullptr) dest->pUnk->AddRef();
  return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& type) {
  // pbFormat is freed even with a cbFormat of 0, so that a half-filled record cannot leak.
  CoTaskMemFree(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  if (type.pUnk != nullptr) {
    IUnknown* unknown = type.pUnk;
    // pUnk is cleared before Release, so the record no longer points at the object while that
    // object may be destroyed.
    type.pUnk = nullptr;
    unknown->Release();
  }
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (type == nullptr) return nullptr;
  if (FAILED(CopyMediaType(type, source))) {
    // CopyMediaType left the record zeroed, so only the record's own memory is left to free.
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

}  // namespace velmora
