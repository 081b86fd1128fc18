// AppsrcFeeder: the private pipeline of a GStreamer-backed filter that takes media samples
// (renderers, the decoder): `appsrc ! <the filter's elements>`, driven through the filter's
// states, fed from the input pin's Receive.
//
// What it does for its filter:
// - Push copies a sample into a buffer (times, key frame and discontinuity marks) and queues it
//   in the appsrc. The data is copied, not lent: the sample belongs to a small upstream pool,
//   and a pipeline that held pool buffers in its queue and decoder could starve the very
//   source it waits for.
// - Backpressure: Push waits while the queue holds kMaxQueuedTime of media (or the buffer and
//   byte guards for streams whose times do not advance), so a source runs at most that far
//   ahead of presentation. Stop, a flush and a pipeline error end the wait at once.
// - A sample without time (the network viewer's, delivered when due) is stamped with the
//   pipeline's running time now, so that a syncing sink shows it at once.
// - Errors posted by the pipeline (undecodable data, a missing decoder) are swallowed: the
//   feeder drops samples until the next key frame (at least kRestartInterval after the last
//   restart) and then starts the pipeline again, so bad data never stops the graph nor hangs
//   its source.
// - States: Pause (from Stopped: PAUSED, not waiting for preroll; from Running: PAUSED), Run
//   (the graph's start time as base time, then PLAYING), Stop (NULL). Flushing sends
//   flush-start and flush-stop through the appsrc, so that samples restart from time 0.
//
// Ownership: the filter owns the feeder (shared with a Receive in progress); the feeder owns the
// pipeline, which is set to NULL before it goes.
//
// Threads and locks: Pause, Run, Stop, BeginFlush, EndFlush and EndOfStream come from the graph
// thread (the filter lock held), Push from the upstream streaming thread. stateMutex_ orders the
// pipeline's state changes (a restart after an error from Push among them) and is held across
// GStreamer calls; mutex_ guards the flags and is never held across a call that can wait for a
// streaming thread, because the pipeline's own threads take it (queue probe, bus handler).
#ifndef VELMORA_PLATFORM_MEDIA_GST_APPSRC_FEEDER_H_
#define VELMORA_PLATFORM_MEDIA_GST_APPSRC_FEEDER_H_

#include <gst/gst.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/com/hresult.h"
#include "platform/media/media_sample.h"
#include "platform/media/reference_time.h"

namespace velmora {

class AppsrcFeeder {
 public:
  // How much media the appsrc queues before Push waits: enough that a source running half a
  // second ahead (as file sources do) never waits early.
  static constexpr GstClockTime kMaxQueuedTime = 2 * GST_SECOND;
  // Guards for streams whose times do not grow (all equal, or garbage).
  static constexpr guint64 kMaxQueuedBuffers = 600;
  static constexpr guint64 kMaxQueuedBytes = 128 * 1024 * 1024;
  // After an error the pipeline is started again at most this often: a stream that can never be
  // decoded (every audio packet is a key frame) must not restart it for every sample.
  static constexpr REFERENCE_TIME kRestartInterval = kReferenceTimePerSecond;

  // A stopped pipeline `appsrc ! <tail>` (gst_parse_launch syntax; dynamic pads such as
  // decodebin's are linked when they appear) whose appsrc has `caps` (not taken). Null when the
  // description does not parse.
  static std::unique_ptr<AppsrcFeeder> Create(const GstCaps* caps, const char* tail);

  ~AppsrcFeeder();
  AppsrcFeeder(const AppsrcFeeder&) = delete;
  AppsrcFeeder& operator=(const AppsrcFeeder&) = delete;

  GstElement* pipeline() const { return pipeline_; }
  // The element named `name` in the pipeline, without a reference of its own: it lives as long
  // as the feeder. Null when there is none.
  GstElement* Element(const char* name) const;

  // State changes (see above). They answer S_OK: a pipeline that cannot change state counts as
  // failed, and the graph goes on without this stream.
  HRESULT Pause();
  HRESULT Run(REFERENCE_TIME start);
  HRESULT Stop();
  void BeginFlush();
  void EndFlush();
  void EndOfStream();

  // Queues a copy of `sample`, waiting for room (see Backpressure). S_OK (also for samples
  // dropped after an error or without data), S_FALSE while flushing, VFW_E_WRONG_STATE while
  // stopped.
  HRESULT Push(IMediaSample* sample);

  // New caps for the data that follows (a media type that changed with a sample).
  void SetCaps(const GstCaps* caps);

  // Whether the pipeline reported an error since it last (re)started.
  bool failed() const;

 private:
  AppsrcFeeder(GstElement* pipeline, GstElement* appsrc);

  static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);
  static GstPadProbeReturn OnBufferLeft(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  void Wake();
  bool QueueFull() const;
  // The state the graph last asked for, applied again after an error. Holds stateMutex_.
  void RestartLocked();
  GstClockTime UntimedTimestamp();

  GstElement* const pipeline_;  // owned
  GstElement* const appsrc_;    // inside pipeline_

  std::mutex stateMutex_;  // see Threads and locks

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  bool stopped_ = true;
  bool running_ = false;
  bool flushing_ = false;
  bool failed_ = false;
  uint64_t wakeCount_ = 0;  // moves on every event a waiting Push must look at
  REFERENCE_TIME startTime_ = 0;
  GstClockTime lastTimestamp_ = 0;  // the latest given to an untimed sample
  REFERENCE_TIME lastRestart_ = 0;  // graph clock; 0 before the first
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_APPSRC_FEEDER_H_
