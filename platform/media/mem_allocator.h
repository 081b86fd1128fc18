// IMemAllocator: a pool of equal buffers that an output pin fills and sends downstream as media
// samples. CLSID_MemoryAllocator is the platform's allocator in ordinary memory
// (memory_allocator.h).
//
// Slot order after IUnknown: SetProperties, GetProperties, Commit, Decommit, GetBuffer,
// ReleaseBuffer.
// - SetProperties(request, actual): asks for cBuffers buffers of cbBuffer bytes whose data
//   start is a multiple of cbAlign (a power of two; else VFW_E_BADALIGN), each with cbPrefix
//   writable bytes in front of it; *actual receives what the allocator will give.
//   VFW_E_ALREADY_COMMITTED while committed, VFW_E_BUFFERS_OUTSTANDING while samples are out.
// - Commit allocates the buffers (VFW_E_SIZENOTSET without a count and size above 0,
//   E_OUTOFMEMORY). Decommit lets the buffers go once every sample is back, and makes GetBuffer
//   fail with VFW_E_NOT_COMMITTED, waiters included.
// - GetBuffer hands out a free sample with one reference; when none is free it waits, unless
//   `flags` holds AM_GBF_NOWAIT (VFW_E_TIMEOUT then). The times given are not used.
// - A sample goes back to its allocator when its last reference goes (the sample calls
//   ReleaseBuffer itself; nobody else does).
#ifndef VELMORA_PLATFORM_MEDIA_MEM_ALLOCATOR_H_
#define VELMORA_PLATFORM_MEDIA_MEM_ALLOCATOR_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/media_sample.h"
#include "platform/media/reference_time.h"

namespace velmora {

inline constexpr IID IID_IMemAllocator = MakeGuid("56A8689C-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr CLSID CLSID_MemoryAllocator = MakeGuid("1E651CC0-B199-11D0-8212-00C04FC32C45");

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;  // number of buffers
  LONG cbBuffer;  // bytes of each buffer, prefix not counted
  LONG cbAlign;   // alignment of each buffer's data start
  LONG cbPrefix;  // bytes in front of each buffer's data start
};

// GetBuffer flags.
inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;  // a hint for the allocator; not used
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;     // a hint for the allocator; not used
inline constexpr DWORD AM_GBF_NOWAIT = 4;            // fail with VFW_E_TIMEOUT instead of waiting

class IMemAllocator : public IUnknown {
 public:
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT Decommit() = 0;
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                            DWORD flags) = 0;
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;

 protected:
  ~IMemAllocator() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_MEM_ALLOCATOR_H_
