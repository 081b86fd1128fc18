/*
 * Implements BufferMediaSample's factories, constructor and counting. The constructor fills the
 * buffer fields that MediaSampleBase keeps, with the actual length equal to the capacity. Release
 * deletes the sample when the count reaches 0. The destructor frees the buffer only for samples
 * made by Create or CopyOf.
 */
#include "platform/media/buffer_media_sample.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace velmora {

ComPtr<BufferMediaSample> BufferMediaSample::Create(LONG capacity) {
  if (capacity < 0) return nullptr;
  // A zero capacity still allocates one byte, so a null result can only mean that memory ran out.
  auto* buffer = static_cast<BYTE*>(std::calloc(capacity == 0 ? 1 : capacity, 1));
  if (buffer == nullptr) return nullptr;
  // Until the sample exists nothing owns the buffer, so a failed new frees it here.
  auto* sample = new (std::nothrow) BufferMediaSample(buffer, capacity, true);
  if (sample == nullptr) {
    std::free(buffer);
    return nullptr;
  }
  return ComPtr<BufferMediaSample>(sample);
}

ComPtr<BufferMediaSample> BufferMediaSample::CopyOf(std::span<const uint8_t> data) {
  // The size is checked before it is narrowed to LONG, so a huge span fails instead of wrapping.
  if (data.size() > static_cast<size_t>(std::numeric_limits<LONG>::max())) return nullptr;
  ComPtr<BufferMediaSample> sample = Create(static_cast<LONG>(data.size()));
  // Empty data skips the copy, since an empty span's pointer may be null.
  if (sample && !data.empty()) std::memcpy(sample->buffer_, data.data(), data.size());
  return sample;
}

ComPtr<BufferMediaSample> BufferMediaSample::Wrap(BYTE* data, LONG size) {
  // A null pointer is accepted only together with a size of 0.
  if (size < 0 || (data == nullptr && size > 0)) return nullptr;
  auto* sample = new (std::nothrow) BufferMediaSample(data, size, false);
  return ComPtr<BufferMediaSample>(sample);
}

BufferMediaSample::BufferMediaSample(BYTE* buffer, LONG capacity, bool ownsBuffer)
    : ownsBuffer_(ownsBuffer) {
  buffer_ = buffer;
  size_ = capacity;
  actualLength_ = capacity;
}

BufferMediaSample::~BufferMediaSample() {
  // A wrapped buffer stays with its caller.
  if (ownsBuffer_) std::free(buffer_);
}

ULONG BufferMediaSample::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG BufferMediaSample::Release() {
  // acq_rel: the thread that frees the sample must see every write made before other releases.
  ULONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

}  // namespace velmora
