#include "platform/media/gst/appsrc_feeder.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/media/gst/graph_clock.h"
#include "platform/media/gst/stream_caps.h"
#include "platform/media/media_type.h"

namespace velmora {
namespace {

// A waiting Push looks again after this long even without a wake-up: the queue may drain
// without passing the probe (a flush inside the pipeline) and a wait must never be endless.
constexpr auto kRecheckInterval = std::chrono::milliseconds(100);

constexpr char kAppsrcName[] = "feeder-src";

}  // namespace

std::unique_ptr<AppsrcFeeder> AppsrcFeeder::Create(const GstCaps* caps, const char* tail) {
  const std::string description = std::string("appsrc name=") + kAppsrcName + " ! " + tail;
  GError* error = nullptr;
  GstElement* pipeline =
      gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
  if (error != nullptr) {
    g_error_free(error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return nullptr;
  }
  if (pipeline == nullptr || !GST_IS_PIPELINE(pipeline)) {
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return nullptr;
  }
  GstElement* appsrc = gst_bin_get_by_name(GST_BIN(pipeline), kAppsrcName);
  if (appsrc == nullptr) {
    gst_object_unref(pipeline);
    return nullptr;
  }
  gst_object_unref(appsrc);  // the pipeline keeps it
  // Not blocking: Push waits on its own terms (see the header), so that Stop, flushes and
  // errors can end the wait. Bytes are unlimited here; Push keeps its own guards.
  g_object_set(appsrc, "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE, "max-bytes",
               static_cast<guint64>(0), "emit-signals", FALSE, nullptr);
  gst_app_src_set_caps(GST_APP_SRC(appsrc), caps);
  return std::unique_ptr<AppsrcFeeder>(new AppsrcFeeder(pipeline, appsrc));
}

AppsrcFeeder::AppsrcFeeder(GstElement* pipeline, GstElement* appsrc)
    : pipeline_(pipeline), appsrc_(appsrc) {
  UseGraphClock(pipeline_);
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, &AppsrcFeeder::OnBusMessage, this, nullptr);
  gst_object_unref(bus);
  GstPad* pad = gst_element_get_static_pad(appsrc_, "src");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &AppsrcFeeder::OnBufferLeft, this, nullptr);
  gst_object_unref(pad);
}

AppsrcFeeder::~AppsrcFeeder() {
  Stop();
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline_);
}

GstElement* AppsrcFeeder::Element(const char* name) const {
  GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline_), name);
  if (element != nullptr) gst_object_unref(element);
  return element;
}

// Pipeline threads ---------------------------------------------------------------------------

GstBusSyncReply AppsrcFeeder::OnBusMessage(GstBus* bus, GstMessage* message, gpointer self) {
  (void)bus;
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    auto* feeder = static_cast<AppsrcFeeder*>(self);
    {
      std::lock_guard lock(feeder->mutex_);
      feeder->failed_ = true;
      ++feeder->wakeCount_;
    }
    feeder->wake_.notify_all();
  }
  // Nobody reads the bus: every message ends here, so none piles up.
  return GST_BUS_DROP;
}

GstPadProbeReturn AppsrcFeeder::OnBufferLeft(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
  (void)pad;
  (void)info;
  static_cast<AppsrcFeeder*>(self)->Wake();
  return GST_PAD_PROBE_OK;
}

void AppsrcFeeder::Wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakeCount_;
  }
  wake_.notify_all();
}

// State ----------------------------------------------------------------------------------------

HRESULT AppsrcFeeder::Pause() {
  std::lock_guard stateLock(stateMutex_);
  {
    std::lock_guard lock(mutex_);
    stopped_ = false;
    running_ = false;
  }
  // Asynchronous: the sink prerolls when data comes, which may be after the graph is running.
  if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    std::lock_guard lock(mutex_);
    failed_ = true;
  }
  return S_OK;
}

HRESULT AppsrcFeeder::Run(REFERENCE_TIME start) {
  std::lock_guard stateLock(stateMutex_);
  {
    std::lock_guard lock(mutex_);
    stopped_ = false;
    running_ = true;
    startTime_ = start;
  }
  SetGraphStartTime(pipeline_, start);
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::lock_guard lock(mutex_);
    failed_ = true;
  }
  return S_OK;
}

HRESULT AppsrcFeeder::Stop() {
  std::lock_guard stateLock(stateMutex_);
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    running_ = false;
    lastTimestamp_ = 0;
    ++wakeCount_;
  }
  wake_.notify_all();
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  std::lock_guard lock(mutex_);
  failed_ = false;  // a new start is a new chance
  return S_OK;
}

void AppsrcFeeder::BeginFlush() {
  std::lock_guard stateLock(stateMutex_);
  {
    std::lock_guard lock(mutex_);
    flushing_ = true;
    ++wakeCount_;
  }
  wake_.notify_all();
  gst_element_send_event(appsrc_, gst_event_new_flush_start());
}

void AppsrcFeeder::EndFlush() {
  std::lock_guard stateLock(stateMutex_);
  // Resetting the running time: the samples after a seek start from time 0 again.
  gst_element_send_event(appsrc_, gst_event_new_flush_stop(TRUE));
  std::lock_guard lock(mutex_);
  flushing_ = false;
  lastTimestamp_ = 0;
}

void AppsrcFeeder::EndOfStream() {
  std::lock_guard stateLock(stateMutex_);
  gst_app_src_end_of_stream(GST_APP_SRC(appsrc_));
}

void AppsrcFeeder::SetCaps(const GstCaps* caps) {
  gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
}

bool AppsrcFeeder::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

void AppsrcFeeder::RestartLocked() {
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  bool running = false;
  REFERENCE_TIME start = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    failed_ = false;
    running = running_;
    start = startTime_;
  }
  if (running) SetGraphStartTime(pipeline_, start);
  if (gst_element_set_state(pipeline_, running ? GST_STATE_PLAYING : GST_STATE_PAUSED) ==
      GST_STATE_CHANGE_FAILURE) {
    std::lock_guard lock(mutex_);
    failed_ = true;
  }
}

// Samples ------------------------------------------------------------------------------------

bool AppsrcFeeder::QueueFull() const {
  guint64 buffers = 0;
  guint64 bytes = 0;
  guint64 time = 0;
  g_object_get(appsrc_, "current-level-buffers", &buffers, "current-level-bytes", &bytes,
               "current-level-time", &time, nullptr);
  return time >= kMaxQueuedTime || buffers >= kMaxQueuedBuffers || bytes >= kMaxQueuedBytes;
}

GstClockTime AppsrcFeeder::UntimedTimestamp() {
  std::lock_guard lock(mutex_);
  if (running_) {
    const REFERENCE_TIME now = GraphClockNow() - startTime_;
    if (now > 0) lastTimestamp_ = std::max(lastTimestamp_, ToGstTime(now));
  }
  // Paused: the time at which the stream stopped, where it goes on when the graph runs again.
  return lastTimestamp_;
}

HRESULT AppsrcFeeder::Push(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  const bool keyFrame = sample->IsSyncPoint() == S_OK;
  bool restart = false;
  {
    std::unique_lock lock(mutex_);
    if (stopped_) return VFW_E_WRONG_STATE;
    if (flushing_) return S_FALSE;
    if (failed_) {
      // Nothing decodes before the next key frame.
      const REFERENCE_TIME now = GraphClockNow();
      if (!keyFrame || (lastRestart_ != 0 && now - lastRestart_ < kRestartInterval)) return S_OK;
      lastRestart_ = now;
      restart = true;
    }
  }
  if (restart) {
    std::lock_guard stateLock(stateMutex_);
    RestartLocked();
  }

  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
    // A type change the pipeline can follow; one it cannot is left to the decoder's errors.
    if (GstCaps* caps = StreamCapsFromMediaType(*changed)) {
      SetCaps(caps);
      gst_caps_unref(caps);
    }
    DeleteMediaType(changed);
  }

  BYTE* data = nullptr;
  const LONG length = sample->GetActualDataLength();
  if (FAILED(sample->GetPointer(&data)) || data == nullptr || length <= 0) return S_OK;
  GstBuffer* buffer = gst_buffer_new_memdup(data, static_cast<gsize>(length));
  if (buffer == nullptr) return E_OUTOFMEMORY;

  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  const HRESULT timed = sample->GetTime(&start, &end);
  if (timed == VFW_E_SAMPLE_TIME_NOT_SET || FAILED(timed)) {
    GST_BUFFER_PTS(buffer) = UntimedTimestamp();
  } else if (start < 0) {
    // Before the segment (a seek between key frames): a decoder decodes it for the pictures
    // that follow and drops it.
    GST_BUFFER_PTS(buffer) = 0;
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DECODE_ONLY);
  } else {
    GST_BUFFER_PTS(buffer) = ToGstTime(start);
    if (timed == S_OK && end > start) GST_BUFFER_DURATION(buffer) = ToGstTime(end - start);
  }
  if (sample->IsPreroll() == S_OK) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DECODE_ONLY);
  if (!keyFrame) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  if (sample->IsDiscontinuity() == S_OK) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);

  // Backpressure. The wake count is read before the queue, so a buffer leaving between the two
  // is never missed.
  for (;;) {
    uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      seen = wakeCount_;
    }
    const bool full = QueueFull();
    std::unique_lock lock(mutex_);
    HRESULT result = S_OK;
    if (stopped_) {
      result = VFW_E_WRONG_STATE;
    } else if (flushing_) {
      result = S_FALSE;
    } else if (!failed_ && !full) {
      break;
    }
    if (stopped_ || flushing_ || failed_) {
      lock.unlock();
      gst_buffer_unref(buffer);
      return result;  // after an error the sample is dropped quietly
    }
    wake_.wait_for(lock, kRecheckInterval, [&] { return wakeCount_ != seen; });
  }
  // A Stop or flush that comes in now makes the appsrc refuse the buffer, which is then dropped.
  gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
  return S_OK;
}

}  // namespace velmora
