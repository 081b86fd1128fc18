// MemoryAllocator: the platform's memory allocator (CLSID_MemoryAllocator), a pool of equal
// buffers in ordinary memory handed out as AllocatorMediaSamples.
//
// Properties follow IMemAllocator (mem_allocator.h): cbAlign must be a power of two no larger
// than kMaxAlignment (VFW_E_BADALIGN) and cbPrefix not negative (E_INVALIDARG); the count and
// size are taken as given and checked by Commit (VFW_E_SIZENOTSET unless both are above 0).
// The properties reported back are those asked for. The whole pool, bookkeeping included,
// must fit in 2^31 - 1 bytes (the platform counts it in a LONG); more is E_OUTOFMEMORY. Each
// buffer's data start is aligned to cbAlign, with cbPrefix bytes of its own in front.
//
// GetBuffer before properties with a count and size were set answers VFW_E_SIZENOTSET, before
// Commit or after Decommit VFW_E_NOT_COMMITTED. Decommit frees the pool at once when every
// sample is back, else when the last one comes back; a Commit in between keeps the pool.
//
// Lifetime: reference counted; every sample that is out holds a reference on the allocator.
// Thread safety: every operation may be called from any thread. One mutex guards the pool and
// the properties; GetBuffer waits on a condition variable that a returning sample and Decommit
// signal.
#ifndef VELMORA_PLATFORM_MEDIA_MEMORY_ALLOCATOR_H_
#define VELMORA_PLATFORM_MEDIA_MEMORY_ALLOCATOR_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/hresult.h"
#include "platform/media/allocator_media_sample.h"
#include "platform/media/media_sample.h"
#include "platform/media/mem_allocator.h"

namespace velmora {

class MemoryAllocator final : public IMemAllocator {
 public:
  // The largest cbAlign accepted: the platform's allocation granularity.
  static constexpr LONG kMaxAlignment = 65536;

  // A new allocator without properties, not committed; null when memory runs out.
  static ComPtr<MemoryAllocator> Create();

  MemoryAllocator(const MemoryAllocator&) = delete;
  MemoryAllocator& operator=(const MemoryAllocator&) = delete;

  // IUnknown: the allocator answers IID_IUnknown and IID_IMemAllocator.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IMemAllocator, as described above and in mem_allocator.h. ReleaseBuffer takes back only a
  // sample of this pool that is out and whose last reference is gone (E_INVALIDARG otherwise):
  // samples call it themselves.
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                    DWORD flags) override;
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

 private:
  // A pool taken out of the allocator, to be freed outside the lock.
  struct Pool {
    BYTE* memory = nullptr;
    size_t alignment = 0;
    AllocatorMediaSample* samples = nullptr;
  };

  MemoryAllocator() = default;
  ~MemoryAllocator();

  HRESULT AllocatePoolLocked();
  Pool TakePoolLocked();
  static void FreePool(const Pool& pool);
  // The sample of this pool at `sample`, or null when it is none of ours.
  AllocatorMediaSample* FindSampleLocked(IMediaSample* sample);

  std::atomic<ULONG> count_{0};
  std::mutex mutex_;
  std::condition_variable sampleFreed_;  // a sample came back, or the allocator decommitted
  // Guarded by mutex_.
  ALLOCATOR_PROPERTIES properties_{};
  bool committed_ = false;
  Pool pool_;  // present while committed, and after Decommit until every sample is back
  LONG sampleCount_ = 0;
  AllocatorMediaSample* freeHead_ = nullptr;
  LONG outstanding_ = 0;  // samples out
};

// The class factory of CLSID_MemoryAllocator: a new MemoryAllocator's interface `iid` with one
// reference in *object (null on failure). E_POINTER, E_OUTOFMEMORY, E_NOINTERFACE.
HRESULT CreateMemoryAllocator(const IID& iid, void** object);

// Makes CoCreateInstance(CLSID_MemoryAllocator, ...) create MemoryAllocators. Call it once at
// start-up, before other threads create objects; calling it again does no harm. S_OK.
HRESULT RegisterMemoryAllocator();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_MEMORY_ALLOCATOR_H_
