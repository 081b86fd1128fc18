#include "platform/media/gst/appsink_delivery.h"

#include <gst/app/gstappsink.h>

#include <chrono>
#include <utility>

namespace velmora {
namespace {

// How long the thread waits for a buffer before it looks at its marks again.
constexpr GstClockTime kPullInterval = 100 * GST_MSECOND;

}  // namespace

AppsinkDelivery::AppsinkDelivery(SampleHandler onSample, EndHandler onEnd)
    : onSample_(std::move(onSample)), onEnd_(std::move(onEnd)) {}

AppsinkDelivery::~AppsinkDelivery() { Stop(); }

void AppsinkDelivery::Start(std::shared_ptr<AppsrcFeeder> feeder, std::string sinkName) {
  Stop();
  quit_ = false;
  inputEnded_ = false;
  thread_ = std::thread(&AppsinkDelivery::Loop, this, std::move(feeder), std::move(sinkName));
}

void AppsinkDelivery::Stop() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AppsinkDelivery::EndFlush() {
  {
    std::lock_guard lock(mutex_);
    flushCount_.fetch_add(1);
    flushing_ = false;
    inputEnded_ = false;
  }
  wake_.notify_all();
}

void AppsinkDelivery::Loop(std::shared_ptr<AppsrcFeeder> feeder, std::string sinkName) {
  auto* sink = GST_APP_SINK(feeder->Element(sinkName.c_str()));
  uint64_t endSentAfterFlush = UINT64_MAX;  // the flush count when end of stream last went out
  bool discontinuity = true;
  uint64_t seenFlushes = flushCount_.load();
  while (!quit_) {
    GstSample* sample = gst_app_sink_try_pull_sample(sink, kPullInterval);
    const uint64_t flushes = flushCount_.load();
    if (flushes != seenFlushes) {
      seenFlushes = flushes;
      discontinuity = true;
    }
    if (sample == nullptr) {
      // A stopped sink counts as ended too: only an end that came from upstream goes on.
      if (inputEnded_ && !quit_ && gst_app_sink_is_eos(sink)) {
        if (endSentAfterFlush != flushes && !flushing_) {
          endSentAfterFlush = flushes;
          onEnd_();
        }
        // At the end the sink answers at once: wait for a flush or a stop instead of spinning.
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::nanoseconds(kPullInterval),
                       [&] { return quit_ || flushCount_.load() != flushes; });
      }
      continue;
    }
    if (!flushing_ && onSample_(sample, discontinuity)) discontinuity = false;
    gst_sample_unref(sample);
  }
}

}  // namespace velmora
