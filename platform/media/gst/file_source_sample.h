// FileSourceSample: the media sample in which the file source delivers one GStreamer buffer
// without copying it. The sample maps the buffer for reading when it is made and keeps the
// mapping and a reference on the buffer until its own last reference goes, so a downstream
// filter may hold the sample as long as it likes. The data is read-only: the file source's
// buffers may be shared inside GStreamer, and no filter of ours writes into a received sample.
//
// Made only by Create, which returns the first reference; times and marks are set by the
// caller. Thread safety: the reference count is atomic, so the last reference may go on any
// thread; everything else is IMediaSample's rule (one thread at a time).
#ifndef VELMORA_PLATFORM_MEDIA_GST_FILE_SOURCE_SAMPLE_H_
#define VELMORA_PLATFORM_MEDIA_GST_FILE_SOURCE_SAMPLE_H_

#include <gst/gst.h>

#include <atomic>

#include "platform/com/com_ptr.h"
#include "platform/media/media_sample_base.h"

namespace velmora {

class FileSourceSample final : public MediaSampleBase {
 public:
  // A sample over the bytes of `buffer` (a reference is taken). Null when the buffer cannot be
  // mapped, is larger than a LONG can count, or memory runs out.
  static ComPtr<FileSourceSample> Create(GstBuffer* buffer);

  FileSourceSample(const FileSourceSample&) = delete;
  FileSourceSample& operator=(const FileSourceSample&) = delete;

  ULONG AddRef() override;
  ULONG Release() override;

 private:
  explicit FileSourceSample(GstBuffer* buffer);
  ~FileSourceSample();

  std::atomic<ULONG> count_{0};
  GstBuffer* const gstBuffer_;  // owned reference
  GstMapInfo map_ = {};         // valid while mapped_
  bool mapped_ = false;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_FILE_SOURCE_SAMPLE_H_
