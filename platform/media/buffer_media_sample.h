// BufferMediaSample: an IMediaSample over one plain byte buffer, for code that makes samples
// itself (the headless broadcaster's synthetic stream, tests of everything that takes samples).
//
// The sample either owns its buffer (Create, CopyOf) or lends one that its creator owns (Wrap).
// It starts with no marks, no times and no media type, and with its actual data length equal to
// its capacity. Objects are made only by the factories, which return the first reference.
//
// Thread safety: the reference count is atomic, so references may be dropped on any thread;
// everything else is used by one thread at a time (IMediaSample's rule).
#ifndef VELMORA_PLATFORM_MEDIA_BUFFER_MEDIA_SAMPLE_H_
#define VELMORA_PLATFORM_MEDIA_BUFFER_MEDIA_SAMPLE_H_

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/com/com_ptr.h"
#include "platform/media/media_sample.h"

namespace velmora {

class BufferMediaSample final : public IMediaSample {
 public:
  // A sample that owns a new zeroed buffer of `capacity` bytes. Null when `capacity` is negative
  // or memory runs out.
  static ComPtr<BufferMediaSample> Create(LONG capacity);

  // A sample that owns a copy of `data`. Null when `data` is longer than a LONG can count or
  // memory runs out.
  static ComPtr<BufferMediaSample> CopyOf(std::span<const uint8_t> data);

  // A sample over `size` bytes at `data`, which the caller owns and must keep alive, unmoved,
  // until the sample's last reference is gone. Null when `size` is negative or `data` is null
  // with a size above 0, or memory runs out.
  static ComPtr<BufferMediaSample> Wrap(BYTE* data, LONG size);

  BufferMediaSample(const BufferMediaSample&) = delete;
  BufferMediaSample& operator=(const BufferMediaSample&) = delete;

  // IUnknown: the sample answers IID_IUnknown and IID_IMediaSample.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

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

 private:
  BufferMediaSample(BYTE* buffer, LONG capacity, bool ownsBuffer);
  ~BufferMediaSample();

  std::atomic<ULONG> count_{0};
  BYTE* const buffer_;
  const LONG capacity_;
  const bool ownsBuffer_;  // the buffer came from malloc and is freed with the sample
  LONG actualLength_;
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

#endif  // VELMORA_PLATFORM_MEDIA_BUFFER_MEDIA_SAMPLE_H_
