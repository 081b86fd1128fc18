// IMediaSample: one buffer of media data travelling downstream, with its marks and times.
//
// The operations, in the platform's slot order after IUnknown, with the results callers rely
// on (BufferMediaSample implements them so):
// - GetPointer: the start of the buffer; E_POINTER for a null output.
// - GetSize: the buffer's capacity in bytes. GetActualDataLength: the bytes of it in use.
//   SetActualDataLength: S_OK, or VFW_E_BUFFER_OVERFLOW (nothing changes) for a length below 0
//   or above the capacity.
// - GetTime: start and end in REFERENCE_TIME (E_POINTER for a null output). S_OK with both;
// VFW_S_NO_STOP_TIME when only a
//   start was set (the end is then start + 1); VFW_E_SAMPLE_TIME_NOT_SET when none was set.
//   SetTime: null start clears both; a null end sets only the start. S_OK.
// - IsSyncPoint, IsPreroll, IsDiscontinuity: S_OK when marked, S_FALSE when not; the Set
//   operations take a BOOL and return S_OK.
// - GetMediaType: a task-memory copy of a type that changed with this sample (free it with
//   DeleteMediaType), S_OK; null and S_FALSE when the type did not change. SetMediaType: a
//   copy is stored (null clears it); E_OUTOFMEMORY.
// - GetMediaTime / SetMediaTime: like GetTime / SetTime for the stream's media time, but
//   without a stop-time remark: VFW_E_MEDIA_TIME_NOT_SET when unset; SetMediaTime with a start
//   and a null end is E_POINTER.
// A sample is used by one thread at a time, as it passes from filter to filter.
#ifndef VELMORA_PLATFORM_MEDIA_MEDIA_SAMPLE_H_
#define VELMORA_PLATFORM_MEDIA_MEDIA_SAMPLE_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/media_type.h"
#include "platform/media/reference_time.h"

namespace velmora {

inline constexpr IID IID_IMediaSample = MakeGuid("56A8689A-0AD4-11CE-B03A-0020AF0BA770");

class IMediaSample : public IUnknown {
 public:
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  virtual LONG GetSize() = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL isSyncPoint) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL isPreroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL isDiscontinuity) = 0;
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;

 protected:
  ~IMediaSample() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_MEDIA_SAMPLE_H_
