/*
 * Wraps one GStreamer buffer as a reference-counted media sample without copying its bytes. Create
 * rejects a null or oversized buffer, the constructor takes its own reference and maps the buffer
 * for reading, and the destructor unmaps before dropping that reference. The count starts at 0 and
 * the sample deletes itself when Release brings it back to 0.
 */
#include "platform/media/gst/file_source_sample.h"

#include <limits>
#include <new>

namespace velmora {

ComPtr<FileSourceSample> FileSourceSample::Create(GstBuffer* buffer) {
  if (buffer == nullptr) return {};
  // The sample reports its length as a LONG, so a buffer larger than LONG's maximum gives null
  // rather than a truncated size.
  if (gst_buffer_get_size(buffer) > static_cast<gsize>(std::numeric_limits<LONG>::max())) {
    return {};
  }
  ComPtr<FileSourceSample> sample(new (std::nothrow) FileSourceSample(buffer));
  if (!sample || !sample->mapped_) return {};
  return sample;
}

FileSourceSample::FileSourceSample(GstBuffer* buffer) : gstBuffer_(gst_buffer_ref(buffer)) {
  mapped_ = gst_buffer_map(gstBuffer_, &map_, GST_MAP_READ);
  if (mapped_) {
    buffer_ = map_.data;
    size_ = static_cast<LONG>(map_.size);
    // The whole mapped buffer counts as valid data.
    actualLength_ = size_;
  }
}

FileSourceSample::~FileSourceSample() {
  // Unmap first, while the reference still keeps the buffer alive.
  if (mapped_) gst_buffer_unmap(gstBuffer_, &map_);
  gst_buffer_unref(gstBuffer_);
}

ULONG FileSourceSample::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG FileSourceSample::Release() {
  // acq_rel: the thread that frees the sample must see every write made before other releases.
  const ULONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

}  // namespace velmora
