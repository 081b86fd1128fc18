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
#include "platform/media/media_type.h"
#include "platform/media/mem_allocator.h"
#include "platform/media/reference_time.h"

namespace velmora {

class AllocatorMediaSample final : public IMediaSample {
 public:
  AllocatorMediaSample(const AllocatorMediaSample&) = delete;
  AllocatorMediaSample& operator=(const AllocatorMediaSample&) = delete;

  // IUnknown: the sample answers IID_IUnknown and IID_IMediaSample.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IMediaSample, with the results that media_sample.h lists. GetSize is the allocator's
  // cbBuffer; the cbPrefix bytes in front of GetPointer's address are the sample's too.
  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override;
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT IsSyncPoint() override;
  HRESULT SetSyncPoint(BOOL isSyncPoint) override;
  HRESULT IsPreroll() override;
  HRESULT SetPreroll(BOOL isPreroll) override;
  LONG GetActualDataLength() override;
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT IsDiscontinuity() override;
  HRESULT SetDiscontinuity(BOOL isDiscontinuity) override;
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;

 private:
  friend class MemoryAllocator;

  // Made in an array by the allocator and given its buffer by Bind.
  AllocatorMediaSample() = default;
  ~AllocatorMediaSample();
  void Bind(IMemAllocator* allocator, BYTE* buffer, LONG size);
  // Back to the state of a sample just handed out: no marks, times or type, full length.
  void ClearProperties();

  IMemAllocator* allocator_ = nullptr;  // not counted; the allocator owns the sample
  BYTE* buffer_ = nullptr;
  LONG size_ = 0;
  std::atomic<ULONG> count_{0};
  // The allocator's books, guarded by its lock.
  bool out_ = false;                          // handed out and not yet back
  AllocatorMediaSample* nextFree_ = nullptr;  // free list link while not out
  // The sample's properties, used by its holder.
  LONG actualLength_ = 0;
  bool syncPoint_ = false;
  bool preroll_ = false;
  bool discontinuity_ = false;
  bool hasStart_ = false;
  bool hasEnd_ = false;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME end_ = 0;
  bool hasMediaTime_ = false;
  LONGLONG mediaStart_ = 0;
  LONGLONG mediaEnd_ = 0;
  AM_MEDIA_TYPE* mediaType_ = nullptr;  // task memory, owned; null when the type did not change
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_ALLOCATOR_MEDIA_SAMPLE_H_
