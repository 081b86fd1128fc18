/*
 * Implements the ordinary-memory allocator. SetProperties stores the wanted layout, and Commit
 * builds one aligned block holding every buffer plus an array of samples threaded into a free
 * list. GetBuffer pops from that list, waiting on a condition variable while it is empty, and a
 * sample whose last reference goes calls ReleaseBuffer to push itself back. Decommit frees the
 * pool only when no sample is out; otherwise the last ReleaseBuffer does. Pools are detached under
 * the mutex and freed after it is released.
 */
#include "platform/media/memory_allocator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "platform/com/class_registry.h"

namespace velmora {
namespace {

int64_t RoundUp(int64_t value, int64_t alignment) {
  // RoundUp(33, 64) = 64 and RoundUp(64, 64) = 64; alignment must be above 0, which SetProperties
  // ensures.
  return (value + alignment - 1) / alignment * alignment;
}

// 8 & 7 is 0, so 8 passes; 12 & 11 is 8, so 12 fails; 0 and negatives fail the first test.
bool IsPowerOfTwo(LONG value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

ComPtr<MemoryAllocator> MemoryAllocator::Create() {
  return ComPtr<MemoryAllocator>(new (std::nothrow) MemoryAllocator);
}

MemoryAllocator::~MemoryAllocator() {
  // Every sample that is out holds a reference, so none is out now.
  FreePool(TakePoolLocked());
}

HRESULT MemoryAllocator::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMemAllocator) {
    *object = static_cast<IMemAllocator*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG MemoryAllocator::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG MemoryAllocator::Release() {
  // acq_rel makes every other thread's writes visible to the thread that drops the last reference
  // before it deletes.
  const ULONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

HRESULT MemoryAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                       ALLOCATOR_PROPERTIES* actual) {
  if (request == nullptr || actual == nullptr) return E_POINTER;
  const ALLOCATOR_PROPERTIES wanted = *request;  // request and actual may be the same struct
  *actual = {};
  // With actual already zeroed, every refusal below reports all-zero properties.
  if (!IsPowerOfTwo(wanted.cbAlign) || wanted.cbAlign > kMaxAlignment) return VFW_E_BADALIGN;
  if (wanted.cbPrefix < 0) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  // Both refusals keep the stored properties, so a pool in use or still waiting for samples never
  // changes its layout.
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  if (outstanding_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
  properties_ = wanted;
  *actual = wanted;
  return S_OK;
}

HRESULT MemoryAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
  if (properties == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *properties = properties_;
  return S_OK;
}

HRESULT MemoryAllocator::Commit() {
  std::lock_guard lock(mutex_);
  if (committed_) return S_OK;
  if (properties_.cBuffers <= 0 || properties_.cbBuffer <= 0) return VFW_E_SIZENOTSET;
  if (pool_.memory == nullptr) {
    HRESULT hr = AllocatePoolLocked();
    if (FAILED(hr)) return hr;
  }
  // Otherwise the pool of the last commit still waits for samples: its properties cannot have
  // changed (SetProperties refuses while samples are out), so it serves again.
  committed_ = true;
  return S_OK;
}

HRESULT MemoryAllocator::AllocatePoolLocked() {
  // Each slot is the prefix rounded up to the alignment, then the buffer rounded up, so every data
  // start stays aligned. With {2, 33, 64, 5}: prefix 64, stride 128, data starts at offsets 64 and
  // 192.
  const int64_t alignment = properties_.cbAlign;
  const int64_t prefix = RoundUp(properties_.cbPrefix, alignment);
  const int64_t stride = prefix + RoundUp(properties_.cbBuffer, alignment);
  const int64_t count = properties_.cBuffers;
  const int64_t limit = std::numeric_limits<LONG>::max();
  // Dividing instead of multiplying keeps the test from overflowing, and the per-slot sample
  // bookkeeping is counted too. For one buffer of 2^31 - 1 bytes the stride alone equals the
  // limit, so the bookkeeping pushes it over.
  if (stride + static_cast<int64_t>(sizeof(AllocatorMediaSample)) > limit / count) {
    return E_OUTOFMEMORY;
  }
  const size_t bytes = static_cast<size_t>(stride * count);
  // The block is aligned to at least cbAlign, so each data start, a multiple of cbAlign past the
  // block's start, is aligned too.
  const size_t memoryAlignment = std::max<size_t>(alignment, alignof(std::max_align_t));
  auto* memory =
      static_cast<BYTE*>(::operator new(bytes, std::align_val_t(memoryAlignment), std::nothrow));
  if (memory == nullptr) return E_OUTOFMEMORY;
  auto* samples = new (std::nothrow) AllocatorMediaSample[count];
  if (samples == nullptr) {
    ::operator delete(memory, std::align_val_t(memoryAlignment));
    return E_OUTOFMEMORY;
  }
  std::memset(memory, 0, bytes);
  freeHead_ = nullptr;
  // Built from the end so the list runs in index order and the first GetBuffer hands out
  // samples[0].
  for (int64_t i = count - 1; i >= 0; --i) {
    samples[i].Bind(this, memory + i * stride + prefix, properties_.cbBuffer);
    samples[i].nextFree_ = freeHead_;
    freeHead_ = &samples[i];
  }
  pool_ = {memory, memoryAlignment, samples};
  sampleCount_ = static_cast<LONG>(count);
  return S_OK;
}

MemoryAllocator::Pool MemoryAllocator::TakePoolLocked() {
  Pool pool = pool_;
  pool_ = {};
  sampleCount_ = 0;
  freeHead_ = nullptr;
  return pool;
}

void MemoryAllocator::FreePool(const Pool& pool) {
  delete[] pool.samples;
  if (pool.memory != nullptr) ::operator delete(pool.memory, std::align_val_t(pool.alignment));
}

HRESULT MemoryAllocator::Decommit() {
  Pool pool;
  {
    std::lock_guard lock(mutex_);
    if (!committed_) return S_OK;
    committed_ = false;
    // With samples out the pool stays; the last ReleaseBuffer frees it, or a Commit before that
    // reuses it.
    if (outstanding_ == 0) pool = TakePoolLocked();
  }
  sampleFreed_.notify_all();  // waiters in GetBuffer fail now
  // Freed outside the lock; an empty Pool frees nothing.
  FreePool(pool);
  return S_OK;
}

HRESULT MemoryAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                   REFERENCE_TIME* end, DWORD flags) {
  (void)start;
  (void)end;
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  std::unique_lock lock(mutex_);
  // The loop rechecks after each wake, which covers spurious wakeups and a Decommit during the
  // wait.
  while (true) {
    if (!committed_) {
      // An allocator without a count and size can never have committed, so it reports
      // VFW_E_SIZENOTSET instead.
      const bool sized = properties_.cBuffers > 0 && properties_.cbBuffer > 0;
      return sized ? VFW_E_NOT_COMMITTED : VFW_E_SIZENOTSET;
    }
    if (freeHead_ != nullptr) break;
    if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
    sampleFreed_.wait(lock);
  }
  AllocatorMediaSample* taken = freeHead_;
  freeHead_ = taken->nextFree_;
  taken->nextFree_ = nullptr;
  taken->out_ = true;
  ++outstanding_;
  // One reference for the caller; when it falls to 0 the sample calls ReleaseBuffer.
  taken->count_.store(1, std::memory_order_relaxed);
  AddRef();  // the sample's own, dropped when it comes back
  *sample = taken;
  return S_OK;
}

AllocatorMediaSample* MemoryAllocator::FindSampleLocked(IMediaSample* sample) {
  if (pool_.samples == nullptr) return nullptr;
  // The samples lie in one array: the address tells the index, and the index is then checked.
  const auto first = reinterpret_cast<uintptr_t>(static_cast<IMediaSample*>(&pool_.samples[0]));
  const auto address = reinterpret_cast<uintptr_t>(sample);
  if (address < first) return nullptr;
  const uintptr_t offset = address - first;
  if (offset % sizeof(AllocatorMediaSample) != 0) return nullptr;
  const uintptr_t index = offset / sizeof(AllocatorMediaSample);
  if (index >= static_cast<uintptr_t>(sampleCount_)) return nullptr;
  AllocatorMediaSample* found = &pool_.samples[index];
  // The last compare checks that the found sample's IMediaSample address is exactly the one passed
  // in.
  return static_cast<IMediaSample*>(found) == sample ? found : nullptr;
}

HRESULT MemoryAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  Pool pool;
  {
    std::lock_guard lock(mutex_);
    AllocatorMediaSample* ours = FindSampleLocked(sample);
    // Refuses foreign samples, samples already free and samples still referenced, so no sample
    // joins the free list twice.
    if (ours == nullptr || !ours->out_ || ours->count_.load(std::memory_order_acquire) != 0) {
      return E_INVALIDARG;
    }
    ours->out_ = false;
    ours->nextFree_ = freeHead_;
    freeHead_ = ours;
    --outstanding_;
    if (!committed_ && outstanding_ == 0) pool = TakePoolLocked();
  }
  sampleFreed_.notify_one();
  FreePool(pool);
  // Last, because it may destroy the allocator, mutex and condition variable included.
  Release();  // the reference the sample held while it was out
  return S_OK;
}

HRESULT CreateMemoryAllocator(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComPtr<MemoryAllocator> allocator = MemoryAllocator::Create();
  if (!allocator) return E_OUTOFMEMORY;
  // The local reference drops on return, leaving the caller the one from QueryInterface, or
  // destroying the allocator on E_NOINTERFACE.
  return allocator->QueryInterface(iid, object);
}

HRESULT RegisterMemoryAllocator() {
  return RegisterClassFactory(CLSID_MemoryAllocator, &CreateMemoryAllocator);
}

}  // namespace velmora
