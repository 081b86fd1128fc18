// MediaSampleBase: what every media sample of ours keeps besides its memory and its life: the
// buffer pointer and size, the actual length, the sync point, preroll and discontinuity marks,
// the stream and media times, and a changed media type. The derived samples (a plain buffer's,
// an allocator's) decide who owns the memory and what happens when the last reference goes.
//
// Thread safety: none of its own; a sample is used by one thread at a time (IMediaSample's
// rule). Derived classes count references atomically.
#ifndef VELMORA_PLATFORM_MEDIA_MEDIA_SAMPLE_BASE_H_
#define VELMORA_PLATFORM_MEDIA_MEDIA_SAMPLE_BASE_H_

#include "platform/com/base_types.h"
#include "platform/com/hresult.h"
#include "platform/media/media_sample.h"
#include "platform/media/media_type.h"
#include "platform/media/reference_time.h"

namespace velmora {

class MediaSampleBase : public IMediaSample {
 public:
  MediaSampleBase(const MediaSampleBase&) = delete;
  MediaSampleBase& operator=(const MediaSampleBase&) = delete;

  // IUnknown: the sample answers IID_IUnknown and IID_IMediaSample; counting is the derived
  // class's.
  HRESULT QueryInterface(const IID& iid, void** object) override;

  // IMediaSample, with the results that media_sample.h lists.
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

 protected:
  MediaSampleBase() = default;
  ~MediaSampleBase();
  // Back to the state of a fresh sample: no marks, times or type, the full size as length.
  void ClearProperties();

  BYTE* buffer_ = nullptr;
  LONG size_ = 0;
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

#endif  // VELMORA_PLATFORM_MEDIA_MEDIA_SAMPLE_BASE_H_
