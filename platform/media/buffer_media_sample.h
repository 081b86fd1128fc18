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
#include "platform/media/media_sample_base.h"

namespace velmora {

class BufferMediaSample final : public MediaSampleBase {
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

  // IUnknown counting; the rest of IUnknown and IMediaSample is MediaSampleBase's.
  ULONG AddRef() override;
  ULONG Release() override;

 private:
  BufferMediaSample(BYTE* buffer, LONG capacity, bool ownsBuffer);
  ~BufferMediaSample();

  std::atomic<ULONG> count_{0};
  const bool ownsBuffer_;  // the buffer came from malloc and is freed with the sample
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_BUFFER_MEDIA_SAMPLE_H_
