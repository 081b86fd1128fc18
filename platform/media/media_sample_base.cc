/*
 * The property half of IMediaSample: each getter reads the fields that the matching setter wrote,
 * and ClearProperties puts all of them back to a fresh sample's values. The buffer pointer and
 * size are only read here and are set by the derived sample. The stored media type is the one
 * owned resource; ClearProperties, SetMediaType and the destructor free it.
 */
#include "platform/media/media_sample_base.h"

namespace velmora {

MediaSampleBase::~MediaSampleBase() { DeleteMediaType(mediaType_); }

void MediaSampleBase::ClearProperties() {
  // The full capacity counts as in use until a writer sets a shorter length.
  actualLength_ = size_;
  syncPoint_ = false;
  preroll_ = false;
  discontinuity_ = false;
  hasStart_ = false;
  hasEnd_ = false;
  start_ = 0;
  end_ = 0;
  hasMediaTime_ = false;
  mediaStart_ = 0;
  mediaEnd_ = 0;
  DeleteMediaType(mediaType_);
  mediaType_ = nullptr;
}

HRESULT MediaSampleBase::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMediaSample) {
    *object = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT MediaSampleBase::GetPointer(BYTE** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

LONG MediaSampleBase::GetSize() { return size_; }

HRESULT MediaSampleBase::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (start == nullptr || end == nullptr) return E_POINTER;
  if (!hasStart_) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  if (!hasEnd_) {
    *end = start_ + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *end = end_;
  return S_OK;
}

HRESULT MediaSampleBase::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  hasStart_ = start != nullptr;
  // An end without a start is dropped: SetTime(nullptr, &end) leaves neither time set.
  hasEnd_ = hasStart_ && end != nullptr;
  start_ = hasStart_ ? *start : 0;
  end_ = hasEnd_ ? *end : 0;
  return S_OK;
}

HRESULT MediaSampleBase::IsSyncPoint() { return syncPoint_ ? S_OK : S_FALSE; }

HRESULT MediaSampleBase::SetSyncPoint(BOOL isSyncPoint) {
  syncPoint_ = isSyncPoint != 0;
  return S_OK;
}

HRESULT MediaSampleBase::IsPreroll() { return preroll_ ? S_OK : S_FALSE; }

HRESULT MediaSampleBase::SetPreroll(BOOL isPreroll) {
  preroll_ = isPreroll != 0;
  return S_OK;
}

LONG MediaSampleBase::GetActualDataLength() { return actualLength_; }

HRESULT MediaSampleBase::SetActualDataLength(LONG length) {
  // A length equal to the size is allowed: with a size of 4096, 4096 is accepted, while 4097 is
  // rejected and leaves the old length.
  if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
  actualLength_ = length;
  return S_OK;
}

HRESULT MediaSampleBase::GetMediaType(AM_MEDIA_TYPE** type) {
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  if (mediaType_ == nullptr) return S_FALSE;
  *type = CreateMediaType(mediaType_);
  return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT MediaSampleBase::SetMediaType(AM_MEDIA_TYPE* type) {
  AM_MEDIA_TYPE* copy = nullptr;
  if (type != nullptr) {
    // The copy is made before the old type is freed, so a failed copy keeps the previous type, and
    // passing the sample's own stored type back still works.
    copy = CreateMediaType(type);
    if (copy == nullptr) return E_OUTOFMEMORY;
  }
  DeleteMediaType(mediaType_);
  mediaType_ = copy;
  return S_OK;
}

HRESULT MediaSampleBase::IsDiscontinuity() { return discontinuity_ ? S_OK : S_FALSE; }

HRESULT MediaSampleBase::SetDiscontinuity(BOOL isDiscontinuity) {
  discontinuity_ = isDiscontinuity != 0;
  return S_OK;
}

HRESULT MediaSampleBase::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (start == nullptr || end == nullptr) return E_POINTER;
  if (!hasMediaTime_) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  *end = mediaEnd_;
  return S_OK;
}

HRESULT MediaSampleBase::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (start == nullptr) {
    hasMediaTime_ = false;
    return S_OK;
  }
  // Unlike SetTime, a start without an end is refused and leaves the old media times unchanged.
  if (end == nullptr) return E_POINTER;
  hasMediaTime_ = true;
  mediaStart_ = *start;
  mediaEnd_ = *end;
  return S_OK;
}

}  // namespace velmora
