// CaptureSource: the filter of one capture device (a camera, a microphone, the test pattern or
// the test tone), made by the device's moniker (capture_devices.h); it has no CLSID of its own
// to create it by.
//
// Pins: "Capture" (first, so that a plain FindPin for the first output picks it) and "Preview",
// both answering IKsPropertySet with their category (PIN_CATEGORY_CAPTURE /
// PIN_CATEGORY_PREVIEW, for ICaptureGraphBuilder2::FindPin and RenderStream). Both offer the
// same raw type: video I420 (FORMAT_VideoInfo, the size and AvgTimePerFrame of the options),
// audio PCM 16-bit interleaved (FORMAT_WaveFormatEx).
//
// Pipeline, built when the filter leaves Stopped and destroyed when it returns there (so the
// device is held only while the graph uses it):
//   device [! capsfilter(device form) [! jpegdec]] ! convert/scale/rate ! capsfilter(raw type)
//     ! tee ! queue (leaky) ! appsink      -> Capture
//           ! queue (leaky) ! appsink (drop) -> Preview
// The queues drop their oldest buffers when their reader falls behind, so neither a stalled
// capture consumer nor a slow or unconnected preview ever holds the device back; the preview
// keeps only the newest picture.
//
// Streaming: a live source. The pipeline runs on the graph's clock (graph_clock.h), so a
// buffer's running time is the moment it was captured; sample times are that moment in the
// graph's stream time (0 at the start given to Run). The pipeline's base time is the graph's
// start, or now when the start still lies ahead (live sources cannot stamp a time before their
// base time); the difference is subtracted from every time, and what was captured before the
// graph's start is dropped. One thread per pin (connected or not, so an unused pin is drained)
// delivers each sample while running: the GStreamer buffer itself (no copy), times and duration
// as above, every sample a sync point, the first one after a start (and any after a gap
// GStreamer marks) a discontinuity. While paused nothing is captured or delivered, and
// GetState answers VFW_S_CANT_CUE. Stop ends the threads before it returns; a thread blocked
// in a downstream Receive is released by the downstream filter's own stop, which the graph
// makes first.
// A device that cannot be opened (busy, unplugged) fails Pause with VFW_E_NO_CAPTURE_HARDWARE;
// one that fails later simply delivers nothing more.
//
// Faces: IBaseFilter (IMediaFilter, IPersist); the pins add IKsPropertySet and count on the
// filter.
//
// Thread safety: as FilterBase. The state changes (under the filter lock) are the only places
// that build or destroy the pipeline and start or join the threads. The threads never take the
// filter lock; what they share with the graph's threads is guarded by streamMutex_, held only
// briefly and never across a call to another filter or to GStreamer.
#ifndef VELMORA_PLATFORM_MEDIA_GST_CAPTURE_SOURCE_H_
#define VELMORA_PLATFORM_MEDIA_GST_CAPTURE_SOURCE_H_

#include <gst/gst.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/media/filter_base.h"
#include "platform/media/media_type.h"

namespace velmora {

// Ours: the class id that a capture source reports through IPersist::GetClassID. Not
// registered for CoCreateInstance: capture sources come from the device enumerator.
inline constexpr CLSID CLSID_VelmoraCaptureSource =
    MakeGuid("CB5F1368-8246-4D5A-B4D0-93C71374D4E1");

enum class CaptureKind { kVideo, kAudio };

struct CaptureSourceOptions {
  CaptureKind kind = CaptureKind::kVideo;
  // Makes the device's GStreamer source element (a new, floating element), or null when the
  // device is gone. Called each time the filter leaves Stopped, on the graph's thread.
  std::function<GstElement*()> makeElement;
  // The form asked of the device (caps text, e.g. "video/x-raw,width=640,height=480"); empty:
  // whatever it gives. `decodeJpeg`: the device gives image/jpeg, decoded before conversion.
  std::string deviceCaps;
  bool decodeJpeg = false;
  // Video: the I420 pictures delivered.
  int width = 320;
  int height = 240;
  int frameRateNumerator = 25;
  int frameRateDenominator = 1;
  // Audio: the interleaved 16-bit samples delivered.
  int sampleRate = 48000;
  int channels = 2;
};

// The caps of the raw form `options` describe (video/x-raw I420 or audio/x-raw S16LE), which
// are also the pins' media type. The caller owns them.
GstCaps* CaptureOutputCaps(const CaptureSourceOptions& options);

class CaptureSource final : public FilterBase {
 public:
  // How long a streaming thread blocks in one pull before it looks at its flags again: the
  // bound on how long Stop waits for a thread that has nothing to deliver.
  static constexpr GstClockTime kPullTimeout = 50 * GST_MSECOND;

  // A new source, stopped, holding its first reference. Null when memory runs out or the
  // options give no media type (a size, rate or channel count out of range, no element maker).
  // GStreamer must be initialised.
  static ComPtr<CaptureSource> Create(const CaptureSourceOptions& options);

  // As FilterBase; while paused S_OK becomes VFW_S_CANT_CUE (a live source has nothing to cue).
  HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;

 protected:
  int PinCount() override { return 2; }
  IPin* PinAt(int index) override;
  HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;

 private:
  class CapturePin;

  CaptureSource(const CaptureSourceOptions& options, const AM_MEDIA_TYPE& type);
  ~CaptureSource() override;

  // The pipeline's life, under the filter lock. BuildPipeline returns a Pause result.
  HRESULT BuildPipeline();
  void DestroyPipeline();
  static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);

  void StartThreads();
  void StopThreads();
  void StreamLoop(CapturePin* pin, GstElement* appsink);

  const CaptureSourceOptions options_;
  // Made by the constructor, destroyed with the filter.
  std::unique_ptr<CapturePin> capture_;
  std::unique_ptr<CapturePin> preview_;

  // Guarded by the filter lock.
  GstElement* pipeline_ = nullptr;     // owned
  GstElement* captureSink_ = nullptr;  // owned reference, a child of pipeline_
  GstElement* previewSink_ = nullptr;  // owned reference, a child of pipeline_
  std::vector<std::thread> threads_;   // one per pin while not stopped

  // Shared with the streaming threads; guarded by streamMutex_, signalled by streamCondition_.
  std::mutex streamMutex_;
  std::condition_variable streamCondition_;
  bool running_ = false;      // samples are delivered
  bool stopThreads_ = false;  // the threads are to end
  // How far the graph's start lies after the pipeline's base time (see OnStateChange); set by
  // the first run after a stop.
  REFERENCE_TIME startOffset_ = 0;
  bool hasStartOffset_ = false;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_CAPTURE_SOURCE_H_
