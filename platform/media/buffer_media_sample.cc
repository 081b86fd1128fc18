#include "platform/media/buffer_media_sample.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace velmora {

ComPtr<BufferMediaSample> BufferMediaSample::Create(LONG capacity) {
  if (capacity < 0) return nullptr;
  auto* buffer = static_cast<BYTE*>(std::calloc(capacity == 0 ? 1 : capacity, 1));
  if (buffer == nullptr) return nullptr;
  auto* sample = new (std::nothrow) BufferMediaSample(buffer, capacity, true);
  if (sample == nullptr) {
    std::free(buffer);
    return nullptr;
  }
  return ComPtr<BufferMediaSample>(sample);
}

ComPtr<BufferMediaSample> BufferMediaSample::CopyOf(std::span<const uint8_t> data) {
  if (data.size() > static_cast<size_t>(std::numeric_limits<LONG>::max())) return nullptr;
  ComPtr<BufferMediaSample> sample = Create(static_cast<LONG>(data.size()));
  if (sample && !data.empty()) std::memcpy(sample->buffer_, data.data(), data.size());
  return sample;
}

ComPtr<BufferMediaSample> BufferMediaSample::Wrap(BYTE* data, LONG size) {
  if (size < 0 || (data == nullptr && size > 0)) return nullptr;
  auto* sample = new (std::nothrow) BufferMediaSample(data, size, false);
  return ComPtr<BufferMediaSample>(sample);
}

BufferMediaSample::BufferMediaSample(BYTE* buffer, LONG capacity, bool ownsBuffer)
    : buffer_(buffer), capacity_(capacity), ownsBuffer_(ownsBuffer), actualLength_(capacity) {}

BufferMediaSample::~BufferMediaSample() {
  DeleteMediaType(mediaType_);
  if (ownsBuffer_) std::free(buffer_);
}

HRESULT BufferMediaSample::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMediaSample) {
    *object = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG BufferMediaSample::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG BufferMediaSample::Release() {
  // acq_rel: the thread that frees the sample must see every write made before other releases.
  ULONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

HRESULT BufferMediaSample::GetPointer(BYTE** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

LONG BufferMediaSample::GetSize() { return capacity_; }

HRESULT BufferMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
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

HRESULT BufferMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  hasStart_ = start != nullptr;
  hasEnd_ = hasStart_ && end != nullptr;
  start_ = hasStart_ ? *start : 0;
  end_ = hasEnd_ ? *end : 0;
  return S_OK;
}

HRESULT BufferMediaSample::IsSyncPoint() { return syncPoint_ ? S_OK : S_FALSE; }

HRESULT BufferMediaSample::SetSyncPoint(BOOL isSyncPoint) {
  syncPoint_ = isSyncPoint != 0;
  return S_OK;
}

HRESULT BufferMediaSample::IsPreroll() { return preroll_ ? S_OK : S_FALSE; }

HRESULT BufferMediaSample::SetPreroll(BOOL isPreroll) {
  preroll_ = isPreroll != 0;
  return S_OK;
}

LONG BufferMediaSample::GetActualDataLength() { return actualLength_; }

HRESULT BufferMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > capacity_) return VFW_E_BUFFER_OVERFLOW;
  actualLength_ = length;
  return S_OK;
}

HRESULT BufferMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  if (mediaType_ == nullptr) return S_FALSE;
  *type = CreateMediaType(mediaType_);
  return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT BufferMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
  AM_MEDIA_TYPE* copy = nullptr;
  if (type != nullptr) {
    copy = CreateMediaType(type);
    if (copy == nullptr) return E_OUTOFMEMORY;
  }
  DeleteMediaType(mediaType_);
  mediaType_ = copy;
  return S_OK;
}

HRESULT BufferMediaSample::IsDiscontinuity() { return discontinuity_ ? S_OK : S_FALSE; }

HRESULT BufferMediaSample::SetDiscontinuity(BOOL isDiscontinuity) {
  discontinuity_ = isDiscontinuity != 0;
  return S_OK;
}

HRESULT BufferMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (start == nullptr || end == nullptr) return E_POINTER;
  if (!hasMediaTime_) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  *end = mediaEnd_;
  return S_OK;
}

HRESULT BufferMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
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
