#include "platform/media/allocator_media_sample.h"

namespace velmora {

AllocatorMediaSample::~AllocatorMediaSample() { DeleteMediaType(mediaType_); }

void AllocatorMediaSample::Bind(IMemAllocator* allocator, BYTE* buffer, LONG size) {
  allocator_ = allocator;
  buffer_ = buffer;
  size_ = size;
  actualLength_ = size;
}

void AllocatorMediaSample::ClearProperties() {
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

HRESULT AllocatorMediaSample::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMediaSample) {
    *object = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG AllocatorMediaSample::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG AllocatorMediaSample::Release() {
  // acq_rel: the thread that returns the sample must see every write its other holders made.
  const ULONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) {
    ClearProperties();
    // May free this sample (a decommitted pool whose last sample this was) and the allocator;
    // nothing of the sample is touched afterwards.
    allocator_->ReleaseBuffer(this);
  }
  return count;
}

HRESULT AllocatorMediaSample::GetPointer(BYTE** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

LONG AllocatorMediaSample::GetSize() { return size_; }

HRESULT AllocatorMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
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

HRESULT AllocatorMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  hasStart_ = start != nullptr;
  hasEnd_ = hasStart_ && end != nullptr;
  start_ = hasStart_ ? *start : 0;
  end_ = hasEnd_ ? *end : 0;
  return S_OK;
}

HRESULT AllocatorMediaSample::IsSyncPoint() { return syncPoint_ ? S_OK : S_FALSE; }

HRESULT AllocatorMediaSample::SetSyncPoint(BOOL isSyncPoint) {
  syncPoint_ = isSyncPoint != 0;
  return S_OK;
}

HRESULT AllocatorMediaSample::IsPreroll() { return preroll_ ? S_OK : S_FALSE; }

HRESULT AllocatorMediaSample::SetPreroll(BOOL isPreroll) {
  preroll_ = isPreroll != 0;
  return S_OK;
}

LONG AllocatorMediaSample::GetActualDataLength() { return actualLength_; }

HRESULT AllocatorMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
  actualLength_ = length;
  return S_OK;
}

HRESULT AllocatorMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  if (mediaType_ == nullptr) return S_FALSE;
  *type = CreateMediaType(mediaType_);
  return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT AllocatorMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
  AM_MEDIA_TYPE* copy = nullptr;
  if (type != nullptr) {
    copy = CreateMediaType(type);
    if (copy == nullptr) return E_OUTOFMEMORY;
  }
  DeleteMediaType(mediaType_);
  mediaType_ = copy;
  return S_OK;
}

HRESULT AllocatorMediaSample::IsDiscontinuity() { return discontinuity_ ? S_OK : S_FALSE; }

HRESULT AllocatorMediaSample::SetDiscontinuity(BOOL isDiscontinuity) {
  discontinuity_ = isDiscontinuity != 0;
  return S_OK;
}

HRESULT AllocatorMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (start == nullptr || end == nullptr) return E_POINTER;
  if (!hasMediaTime_) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  *end = mediaEnd_;
  return S_OK;
}

HRESULT AllocatorMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (start == nullptr) {
    hasMediaTime_ = false;
    return S_OK;
  }
  if (end == nullptr) return E_POINTER;
  hasMediaTime_ = true;
  mediaStart_ = *start;
  mediaEnd_ = *end;
  return S_OK;
}

}  // namespace velmora
