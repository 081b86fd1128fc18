// FileSource: the file source filter (CLSID_VelmoraFileSource). It reads a media file with a
// private GStreamer pipeline and offers one output pin per elementary stream, delivering the
// stream's compressed frames downstream in real time on the graph's clock.
//
// Pipeline: `filesrc ! parsebin`, and per elementary stream a parser forced to the form the
// system carries (H.264 as Annex B access units with SPS/PPS before every key frame, AAC raw),
// a `queue` holding a few seconds (so a stream waiting downstream never starves another
// through the demuxer) and an `appsink`. Load prerolls the pipeline to learn each stream's
// final caps:
// - caps that MediaTypeFromCaps maps give a pin offering exactly that type;
// - other video/ or audio/ caps give a pin with the private type (FORMAT_VelmoraCaps, the caps
//   string as format block), playable by a local renderer but never broadcast;
// - other streams (subtitles, data) are drained into a fakesink.
// MPEG-4 part 2 video that AVI files label DivX 4/5 or Xvid is renamed MPEG-4 (the same
// bitstream), so that it maps.
// Pins are named "Video", "Audio", then "Video 2", "Audio 2", ...; video pins come first.
//
// Streaming: the pipeline runs on the graph's clock (graph_clock.h) and is PLAYING only while
// the filter runs. While the filter is paused or running, one thread per pin (connected or
// not, so that an unused stream never blocks the demuxer) pulls samples from its appsink and
// delivers them as FileSourceSamples (the GstBuffer itself, without a copy, so no
// frame is ever too large for a buffer and no allocator wait can stall the thread). Marks:
// sync point unless the buffer is a delta unit; discontinuity on the first sample after a start
// or a seek and on a GStreamer discontinuity; times are the buffer's running time (0 at the
// start and again right after a seek) and its duration. Header packets that the media type
// already carries (streamheader: Vorbis, Theora, Opus) are not delivered again. At the end of
// the file each pin delivers EndOfStream once.
// Pacing: while running, a sample is delivered no earlier than kDeliveryLead before its
// presentation time (the start given to Run plus its time), so a file plays in real time even
// when nothing downstream holds it back. While paused nothing is delivered. Stop ends the
// threads and rewinds: the next Pause/Run plays from the beginning (or from a position set
// while stopped).
//
// Seeking (IMediaSeeking): key-frame seeks with absolute or relative positions. A seek sends
// BeginFlush downstream on every pin (releasing a thread blocked in a downstream Receive), ends
// the threads (a sample pulled meanwhile is dropped), seeks the pipeline with a flush (which
// empties every queue, so nothing stale remains), sends EndFlush and NewSegment(position,
// duration, 1.0), and, unless stopped, starts the threads again. The first sample after it is
// the key frame at or before the position, with time 0. The graph pauses around a seek and
// runs again with a new start; a seek made while running restarts the pacing from now.
//
// Faces: IBaseFilter (IMediaFilter, IPersist), IFileSourceFilter and IMediaSeeking on one
// object; the pins count on the filter.
//
// Thread safety: as FilterBase. Load, the state changes and SetPositions run under the filter
// lock and are the only places that start or join the streaming threads. The streaming threads
// never take the filter lock; what they share with the graph's threads (run flag, start time,
// stop flag, position) is guarded by streamMutex_, held only briefly and never across a call to
// another filter or GStreamer. The remaining IMediaSeeking getters may be called from any
// thread.
#ifndef VELMORA_PLATFORM_MEDIA_GST_FILE_SOURCE_H_
#define VELMORA_PLATFORM_MEDIA_GST_FILE_SOURCE_H_

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/media/file_source_filter.h"
#include "platform/media/filter_base.h"
#include "platform/media/media_seeking.h"
#include "platform/media/media_type.h"
#include "platform/media/output_pin_base.h"
#include "platform/media/reference_time.h"

namespace velmora {

class FileSource final : public FilterBase, public IFileSourceFilter, public IMediaSeeking {
 public:
  // How long before its presentation time a sample may be delivered while running: enough for
  // a renderer to decode it in time, small enough that the broadcast stays close to real time.
  static constexpr REFERENCE_TIME kDeliveryLead = kReferenceTimePerSecond / 2;
  // How long Load waits for the pipeline to preroll before it gives the file up.
  static constexpr REFERENCE_TIME kPrerollTimeout = 10 * kReferenceTimePerSecond;

  // A new source, stopped, without a file and pins, holding its first reference. Null when
  // memory runs out. GStreamer must be initialised (RegisterFileSource does it).
  static ComPtr<FileSource> Create();

  // IUnknown, all faces: IID_IFileSourceFilter and IID_IMediaSeeking give those faces, the
  // filter interfaces the IBaseFilter face.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IFileSourceFilter. Load: E_POINTER; E_UNEXPECTED once a file is loaded (a failed Load may
  // be retried) or unless stopped; VFW_E_NOT_FOUND for a missing or unreadable file;
  // VFW_E_INVALID_FILE_FORMAT for a file GStreamer cannot parse (empty, garbage, truncated) or
  // that does not preroll within kPrerollTimeout; VFW_E_UNSUPPORTED_STREAM when it has no video
  // or audio stream. Failures leave no pins. GetCurFile: E_POINTER; E_FAIL before a successful
  // Load; else a task-memory copy of the path (and a zeroed type when asked).
  HRESULT Load(LPCWSTR path, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetCurFile(LPWSTR* path, AM_MEDIA_TYPE* mediaType) override;

  // IMediaSeeking. All answer E_POINTER for null outputs and VFW_E_WRONG_STATE before a file is
  // loaded (GetCapabilities answers 0 capabilities then). Positions are media times.
  // GetDuration: the pipeline's duration (E_NOTIMPL when it does not know it).
  // GetStopPosition: the duration. GetCurrentPosition: the media time of the last sample
  // delivered (the seek position before the first one; frozen while paused).
  // SetPositions: current Absolute or Relative seeks (clamped to [0, duration]), NoPositioning
  // leaves it; a stop other than NoPositioning is E_NOTIMPL; other flags E_INVALIDARG.
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                       DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;

 protected:
  int PinCount() override;
  IPin* PinAt(int index) override;
  HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;

 private:
  struct Branch;
  class StreamPin;

  FileSource();
  ~FileSource() override;

  // Load's steps. BuildPipeline makes filesrc ! parsebin; Preroll brings it to PAUSED and
  // waits; MakePins turns the prerolled branches into pins. Each returns a Load result.
  HRESULT BuildPipeline(const std::string& path);
  HRESULT Preroll();
  HRESULT MakePins();
  void DestroyPipeline();
  HRESULT ErrorResult();

  // parsebin's new elementary stream: builds its branch (on a GStreamer streaming thread).
  static void OnPadAdded(GstElement* parsebin, GstPad* pad, gpointer self);
  // parsebin has exposed every stream it found.
  static void OnNoMorePads(GstElement* parsebin, gpointer self);
  void AddBranch(GstBin* bin, GstPad* pad);
  // Every bus message passes here (any thread); errors are kept, everything else dropped, so
  // the bus never fills up.
  static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);

  // The streaming threads. Start/StopThreads run under the filter lock.
  void StartThreads();
  void StopThreads();
  void StreamLoop(StreamPin* pin);
  // Waits until a sample of running time `time` (-1: none) may be delivered: running and
  // due. False when the threads are told to stop.
  bool WaitUntilDue(REFERENCE_TIME time);
  bool HasError();
  // A flushing key-unit seek of the pipeline; true when it was accepted.
  bool Seek(GstClockTime position);
  REFERENCE_TIME QueryDuration();

  // Set by Load (under the filter lock), read by the graph's threads afterwards.
  std::vector<std::unique_ptr<StreamPin>> pins_;
  std::atomic<int> pinCount_{0};  // published after pins_ is complete
  std::u16string path_;
  std::atomic<bool> loaded_{false};

  // Guarded by the filter lock (Load builds it, the destructor ends it).
  GstElement* pipeline_ = nullptr;  // owned
  GstElement* parsebin_ = nullptr;  // not owned: a child of pipeline_

  // Guarded by branchMutex_: the streams parsebin has exposed, filled on its streaming thread.
  std::mutex branchMutex_;
  std::vector<std::unique_ptr<Branch>> branches_;
  bool noMorePads_ = false;
  int exposedStreams_ = 0;  // every stream, including those drained

  // Guarded by errorMutex_: the first error GStreamer reported.
  std::mutex errorMutex_;
  GQuark errorDomain_ = 0;
  int errorCode_ = 0;
  bool hasError_ = false;

  // Shared by the graph's threads and the streaming threads; guarded by streamMutex_ and
  // signalled by streamCondition_ whenever one of them changes.
  std::mutex streamMutex_;
  std::condition_variable streamCondition_;
  bool running_ = false;         // the filter is running: samples may be delivered when due
  bool stopThreads_ = false;     // the threads are to end
  REFERENCE_TIME start_ = 0;     // the reference time of running time 0
  REFERENCE_TIME position_ = 0;  // media time of the last delivered sample
  REFERENCE_TIME duration_ = -1;

  // Owned by the filter lock's holder: the streaming threads, one per pin while not stopped.
  std::vector<std::thread> threads_;
};

// The class factory of CLSID_VelmoraFileSource: a new FileSource's interface `iid` with one
// reference in *object (null on failure). E_POINTER, E_OUTOFMEMORY, E_NOINTERFACE.
HRESULT CreateFileSource(const IID& iid, void** object);

// Initialises GStreamer and makes CoCreateInstance(CLSID_VelmoraFileSource, ...) create
// FileSources. Call once at start-up, before other threads create objects; calling it again does
// no harm. S_OK.
HRESULT RegisterFileSource();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_FILE_SOURCE_H_
