#include "platform/media/allocator_media_sample.h"

namespace velmora {

void AllocatorMediaSample::Bind(IMemAllocator* allocator, BYTE* buffer, LONG size) {
  allocator_ = allocator;
  buffer_ = buffer;
  size_ = size;
  actualLength_ = size;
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

}  // namespace velmora
