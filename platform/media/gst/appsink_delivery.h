// AppsinkDelivery: the thread that hands on what a filter's own pipeline puts out at its
// appsink (decoded or compressed buffers), and the end of stream once the last of them has
// gone, together with the flush and end-of-stream marks that the filter's input pin sets. The
// decoder and the compressors each own one.
//
// Threads: Start and Stop run on the graph's thread (under the filter lock); the marks are set
// by the input pin's streaming thread; the handlers run on the delivery thread. Stop joins the
// thread, so nothing runs a handler after it returns. mutex_ only pairs with wake_, so that a
// delivery thread waiting at the end of the stream looks again at once on a flush or a stop.
#ifndef VELMORA_PLATFORM_MEDIA_GST_APPSINK_DELIVERY_H_
#define VELMORA_PLATFORM_MEDIA_GST_APPSINK_DELIVERY_H_

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/media/gst/appsrc_feeder.h"

namespace velmora {

class AppsinkDelivery {
 public:
  // Called for each buffer pulled while no flush is under way, with whether it is the first
  // since the start or the last flush. Returns whether it counted as delivered (a buffer
  // passed over leaves the next one marked as the discontinuity).
  using SampleHandler = std::function<bool(GstSample* sample, bool discontinuity)>;
  using EndHandler = std::function<void()>;

  AppsinkDelivery(SampleHandler onSample, EndHandler onEnd);
  ~AppsinkDelivery();
  AppsinkDelivery(const AppsinkDelivery&) = delete;
  AppsinkDelivery& operator=(const AppsinkDelivery&) = delete;

  // Starts the thread on the appsink `sinkName` of `feeder`'s pipeline, after stopping any
  // before; the input counts as not ended.
  void Start(std::shared_ptr<AppsrcFeeder> feeder, std::string sinkName);
  // Tells the thread to end without waiting for it: call before stopping the feeder, whose
  // stop ends a pull in progress.
  void RequestStop() { quit_ = true; }
  // Ends the thread and waits for it.
  void Stop();

  // The input pin's marks: end of stream came in; a flush began; it ended (a new end of stream
  // may then come, and the next buffer is a discontinuity).
  void InputEnded() { inputEnded_ = true; }
  void BeginFlush() { flushing_ = true; }
  void EndFlush();

 private:
  void Loop(std::shared_ptr<AppsrcFeeder> feeder, std::string sinkName);

  const SampleHandler onSample_;
  const EndHandler onEnd_;
  std::mutex mutex_;
  std::condition_variable wake_;  // with mutex_: a waiting delivery thread looks again
  std::thread thread_;            // graph thread only
  std::atomic<bool> quit_{false};
  std::atomic<bool> flushing_{false};
  std::atomic<uint64_t> flushCount_{0};  // moves on every EndFlush
  std::atomic<bool> inputEnded_{false};  // end of stream came in since the start or last flush
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_APPSINK_DELIVERY_H_
