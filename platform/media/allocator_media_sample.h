// AllocatorMediaSample: a media sample whose buffer lies in a MemoryAllocator's pool.
//
// The allocator makes its samples when it commits and owns them; a caller only ever holds
// references. When the last reference goes, the sample forgets its marks, times, media type
// and media times, takes its actual length back to its size, and returns to the allocator's
// free list (IMemAllocator::ReleaseBuffer). A sample that is out holds a reference on its
// allocator, so the pool lives as long as any of its samples is in use.
//
// Thread safety: the reference count is atomic, so the last reference may go on any thread.
// Everything else is used by one thread at a time (IMediaSample's rule); the members the
// allocator keeps its books with are guarded by the allocator's lock.
#ifndef VELMORA_PLATFORM_MEDIA_ALLOCATOR_MEDIA_SAMPLE_H_
#define VELMORA_PLATFORM_MEDIA_ALLOCATOR_MEDIA_SAMPLE_H_

#include <atomic>

#include "platform/com/base_types.h"
#include "platform/com/hresult.h"
#include "platform/media/media_sample.h"
#include "platform/media/media_sample_base.h"
#include "platform/media/media_type.h"
#include "platform/media/mem_allocator.h"
#include "platform/media/reference_time.h"

namespace velmora {

class AllocatorMediaSample final : public MediaSampleBase {
 public:
  AllocatorMediaSample(const AllocatorMediaSample&) = delete;
  AllocatorMediaSample& operator=(const AllocatorMediaSample&) = delete;

  // IUnknown counting; the rest of IUnknown and IMediaSample is MediaSampleBase's.
  ULONG AddRef() override;
  ULONG Release() override;

 private:
  friend class MemoryAllocator;

  // Made in an array by the allocator and given its buffer by Bind.
  AllocatorMediaSample() = default;
  ~AllocatorMediaSample() = default;
  void Bind(IMemAllocator* allocator, BYTE* buffer, LONG size);

  IMemAllocator* allocator_ = nullptr;  // not counted; the allocator owns the sample
  std::atomic<ULONG> count_{0};
  // The allocator's books, guarded by its lock.
  bool out_ = false;                          // handed out and not yet back
  AllocatorMediaSample* nextFree_ = nullptr;  // free list link while not out
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_ALLOCATOR_MEDIA_SAMPLE_H_
