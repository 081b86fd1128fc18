#include "platform/media/gst/capture_source.h"

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <new>
#include <utility>

#include "platform/media/gst/caps_mapping.h"
#include "platform/media/gst/file_source_sample.h"
#include "platform/media/gst/graph_clock.h"
#include "platform/media/ks_property_set.h"
#include "platform/media/media_type_match.h"
#include "platform/media/output_pin_base.h"

namespace velmora {
namespace {

// How much each branch's queue holds before it drops its oldest buffers. The capture branch
// rides out a consumer that stalls for a moment; the preview shows only what is current.
constexpr guint64 kCaptureQueueTime = 2 * GST_SECOND;
constexpr guint kPreviewQueueBuffers = 2;
// Samples an appsink keeps beyond its queue.
constexpr guint kCaptureSinkBuffers = 4;
constexpr guint kPreviewSinkBuffers = 1;
// The queue's "leaky" value that drops the oldest buffers.
constexpr int kLeakyDownstream = 2;

// The largest sizes and rates a capture source accepts in its options: beyond them no device
// of ours delivers, and a VIDEOINFOHEADER's sizes would overflow.
constexpr int kMaxDimension = 8192;
constexpr int kMaxSampleRate = 384000;
constexpr int kMaxChannels = 8;

bool ValidOptions(const CaptureSourceOptions& options) {
  if (!options.makeElement) return false;
  if (options.kind == CaptureKind::kVideo) {
    return options.width > 0 && options.width <= kMaxDimension && options.height > 0 &&
           options.height <= kMaxDimension && options.frameRateNumerator > 0 &&
           options.frameRateDenominator > 0;
  }
  return options.sampleRate > 0 && options.sampleRate <= kMaxSampleRate && options.channels > 0 &&
         options.channels <= kMaxChannels;
}

GstElement* MakeElement(const char* factory) { return gst_element_factory_make(factory, nullptr); }

}  // namespace

GstCaps* CaptureOutputCaps(const CaptureSourceOptions& options) {
  if (options.kind == CaptureKind::kVideo) {
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                               options.width, "height", G_TYPE_INT, options.height, "framerate",
                               GST_TYPE_FRACTION, options.frameRateNumerator,
                               options.frameRateDenominator, "pixel-aspect-ratio",
                               GST_TYPE_FRACTION, 1, 1, nullptr);
  }
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                             G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, options.sampleRate,
                             "channels", G_TYPE_INT, options.channels, nullptr);
}

// An output pin that offers the filter's one type and tells its category.
class CaptureSource::CapturePin final : public OutputPinBase, public IKsPropertySet {
 public:
  CapturePin(CaptureSource* filter, std::string_view name, const GUID& category,
             const AM_MEDIA_TYPE& type)
      : OutputPinBase(filter, name), category_(category) {
    // The filter checked that a copy could be made (Create); a copy of an already copied type
    // fails only when memory runs out, and then the pin offers nothing.
    if (FAILED(CopyMediaType(&type_, &type))) type_ = {};
  }
  ~CapturePin() override { FreeMediaType(type_); }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IKsPropertySet) {
      *object = static_cast<IKsPropertySet*>(this);
      AddRef();
      return S_OK;
    }
    return OutputPinBase::QueryInterface(iid, object);
  }
  ULONG AddRef() override { return OutputPinBase::AddRef(); }
  ULONG Release() override { return OutputPinBase::Release(); }

  // IKsPropertySet: the pin category, read-only.
  HRESULT Set(const GUID& propertySet, DWORD propertyId, void*, DWORD, void*, DWORD) override {
    if (propertySet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    (void)propertyId;
    return E_PROP_ID_UNSUPPORTED;
  }
  HRESULT Get(const GUID& propertySet, DWORD propertyId, void*, DWORD, void* propertyData,
              DWORD propertyDataSize, DWORD* returned) override {
    if (propertySet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (propertyId != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (propertyData == nullptr && returned == nullptr) return E_POINTER;
    if (returned != nullptr) *returned = sizeof(GUID);
    // Without a buffer the caller only asks for the size.
    if (propertyData == nullptr) return S_OK;
    if (propertyDataSize < sizeof(GUID)) return E_UNEXPECTED;
    *static_cast<GUID*>(propertyData) = category_;
    return S_OK;
  }
  HRESULT QuerySupported(const GUID& propertySet, DWORD propertyId, DWORD* typeSupport) override {
    if (propertySet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (propertyId != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (typeSupport != nullptr) *typeSupport = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }

 protected:
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    return SameMediaType(*type, type_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    if (index != 0 || type_.majortype == GUID_NULL) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaType(type, &type_);
  }

 private:
  const GUID category_;
  AM_MEDIA_TYPE type_ = {};  // owned; set by the constructor
};

ComPtr<CaptureSource> CaptureSource::Create(const CaptureSourceOptions& options) {
  if (!ValidOptions(options)) return {};
  GstCaps* caps = CaptureOutputCaps(options);
  if (caps == nullptr) return {};
  AM_MEDIA_TYPE type = {};
  const HRESULT hr = MediaTypeFromCaps(caps, &type);
  gst_caps_unref(caps);
  if (FAILED(hr)) return {};
  ComPtr<CaptureSource> source(new (std::nothrow) CaptureSource(options, type));
  FreeMediaType(type);
  if (source && (!source->capture_ || !source->preview_)) return {};
  return source;
}

CaptureSource::CaptureSource(const CaptureSourceOptions& options, const AM_MEDIA_TYPE& type)
    : FilterBase(CLSID_VelmoraCaptureSource), options_(options) {
  capture_.reset(new (std::nothrow) CapturePin(this, "Capture", PIN_CATEGORY_CAPTURE, type));
  preview_.reset(new (std::nothrow) CapturePin(this, "Preview", PIN_CATEGORY_PREVIEW, type));
}

CaptureSource::~CaptureSource() {
  // The graph stops its filters before it lets them go; a filter dropped while paused or
  // running still ends its threads and lets the device go.
  StopThreads();
  DestroyPipeline();
}

IPin* CaptureSource::PinAt(int index) {
  if (index == 0) return capture_.get();
  if (index == 1) return preview_.get();
  return nullptr;
}

HRESULT CaptureSource::GetState(DWORD timeoutMs, FILTER_STATE* state) {
  const HRESULT hr = FilterBase::GetState(timeoutMs, state);
  if (hr == S_OK && *state == State_Paused) return VFW_S_CANT_CUE;
  return hr;
}

// State -----------------------------------------------------------------------------------------

HRESULT CaptureSource::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
  if (from == State_Stopped && to == State_Paused) {
    const HRESULT hr = BuildPipeline();
    if (FAILED(hr)) return hr;
    StartThreads();
  } else if (from == State_Paused && to == State_Running) {
    // Live sources take the running time at which they start playing as their first
    // timestamp, and GStreamer's times cannot be negative: a base time in the future (the
    // graph starts a little ahead of its clock) would wrap them. The pipeline's base time is
    // therefore never after now, and the threads move its running times by the difference.
    // The difference is kept for later runs, so that the pipeline's running time goes on
    // where it paused (a live source would stumble over a running time going back).
    const REFERENCE_TIME start = startTime();
    const REFERENCE_TIME now = GraphClockNow();
    REFERENCE_TIME offset = 0;
    {
      std::lock_guard lock(streamMutex_);
      if (!hasStartOffset_ || start - startOffset_ > now) {
        startOffset_ = start - std::min(start, now);
        hasStartOffset_ = true;
      }
      offset = startOffset_;
    }
    SetGraphStartTime(pipeline_, start - offset);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      gst_element_set_state(pipeline_, GST_STATE_PAUSED);
      return VFW_E_NO_CAPTURE_HARDWARE;
    }
    {
      std::lock_guard lock(streamMutex_);
      running_ = true;
    }
    streamCondition_.notify_all();
  } else if (from == State_Running && to == State_Paused) {
    {
      std::lock_guard lock(streamMutex_);
      running_ = false;
    }
    streamCondition_.notify_all();
    gst_element_set_state(pipeline_, GST_STATE_PAUSED);
  } else if (from == State_Paused && to == State_Stopped) {
    StopThreads();
    DestroyPipeline();
  }
  return S_OK;
}

HRESULT CaptureSource::BuildPipeline() {
  GstElement* device = options_.makeElement();
  if (device == nullptr) return VFW_E_NO_CAPTURE_HARDWARE;
  gst_object_ref_sink(device);

  const bool video = options_.kind == CaptureKind::kVideo;
  std::vector<GstElement*> chain{device};
  if (!options_.deviceCaps.empty()) {
    GstCaps* form = gst_caps_from_string(options_.deviceCaps.c_str());
    GstElement* filter = MakeElement("capsfilter");
    if (filter != nullptr && form != nullptr) g_object_set(filter, "caps", form, nullptr);
    if (form != nullptr) gst_caps_unref(form);
    chain.push_back(filter);
  }
  if (video) {
    if (options_.decodeJpeg) chain.push_back(MakeElement("jpegdec"));
    chain.push_back(MakeElement("videoconvert"));
    chain.push_back(MakeElement("videoscale"));
    chain.push_back(MakeElement("videorate"));
  } else {
    chain.push_back(MakeElement("audioconvert"));
    chain.push_back(MakeElement("audioresample"));
  }
  GstElement* raw = MakeElement("capsfilter");
  if (raw != nullptr) {
    GstCaps* caps = CaptureOutputCaps(options_);
    g_object_set(raw, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }
  chain.push_back(raw);
  chain.push_back(MakeElement("tee"));

  GstElement* captureQueue = MakeElement("queue");
  GstElement* captureSink = MakeElement("appsink");
  GstElement* previewQueue = MakeElement("queue");
  GstElement* previewSink = MakeElement("appsink");
  std::vector<GstElement*> all = chain;
  all.insert(all.end(), {captureQueue, captureSink, previewQueue, previewSink});

  GstElement* pipeline = gst_pipeline_new(nullptr);
  const bool made =
      pipeline != nullptr && std::none_of(all.begin(), all.end(), [](GstElement* e) { return !e; });
  if (!made) {
    for (GstElement* element : all) {
      if (element != nullptr) gst_object_unref(gst_object_ref_sink(element));
    }
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return E_OUTOFMEMORY;
  }
  for (GstElement* element : all) gst_bin_add(GST_BIN(pipeline), element);
  gst_object_unref(device);  // the pipeline holds it now

  g_object_set(captureQueue, "max-size-time", kCaptureQueueTime, "max-size-buffers", 0u,
               "max-size-bytes", 0u, "leaky", kLeakyDownstream, nullptr);
  g_object_set(previewQueue, "max-size-time", guint64{0}, "max-size-buffers", kPreviewQueueBuffers,
               "max-size-bytes", 0u, "leaky", kLeakyDownstream, nullptr);
  // The threads deliver at once; the sinks only hand the samples over, without prerolling
  // (a live pipeline has nothing to preroll).
  g_object_set(captureSink, "sync", FALSE, "async", FALSE, "max-buffers", kCaptureSinkBuffers,
               "drop", FALSE, "enable-last-sample", FALSE, "emit-signals", FALSE, nullptr);
  g_object_set(previewSink, "sync", FALSE, "async", FALSE, "max-buffers", kPreviewSinkBuffers,
               "drop", TRUE, "enable-last-sample", FALSE, "emit-signals", FALSE, nullptr);

  bool linked = true;
  for (size_t i = 0; linked && i + 1 < chain.size(); ++i) {
    linked = gst_element_link(chain[i], chain[i + 1]);
  }
  GstElement* tee = chain.back();
  linked = linked && gst_element_link_many(tee, captureQueue, captureSink, nullptr) &&
           gst_element_link_many(tee, previewQueue, previewSink, nullptr);
  if (!linked) {
    gst_object_unref(pipeline);
    return VFW_E_NO_CAPTURE_HARDWARE;
  }

  UseGraphClock(pipeline);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, &CaptureSource::OnBusMessage, this, nullptr);
  gst_object_unref(bus);

  pipeline_ = pipeline;
  captureSink_ = GST_ELEMENT(gst_object_ref(captureSink));
  previewSink_ = GST_ELEMENT(gst_object_ref(previewSink));
  // A live source opens its device on the way to PAUSED and has nothing to preroll; a device
  // that is busy or gone fails here.
  if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    DestroyPipeline();
    return VFW_E_NO_CAPTURE_HARDWARE;
  }
  return S_OK;
}

void CaptureSource::DestroyPipeline() {
  if (pipeline_ == nullptr) return;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(captureSink_);
  gst_object_unref(previewSink_);
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
  captureSink_ = nullptr;
  previewSink_ = nullptr;
}

GstBusSyncReply CaptureSource::OnBusMessage(GstBus* bus, GstMessage* message, gpointer self) {
  (void)bus;
  (void)self;
  // Nothing is kept: a device that fails while streaming simply delivers nothing more, and
  // dropping every message keeps the bus from filling up.
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    if (error != nullptr) {
      GST_WARNING("capture device failed: %s", error->message);
      g_error_free(error);
    }
  }
  gst_message_unref(message);
  return GST_BUS_DROP;
}

// Streaming -------------------------------------------------------------------------------------

void CaptureSource::StartThreads() {
  {
    std::lock_guard lock(streamMutex_);
    stopThreads_ = false;
    running_ = false;
    hasStartOffset_ = false;
  }
  threads_.emplace_back(&CaptureSource::StreamLoop, this, capture_.get(), captureSink_);
  threads_.emplace_back(&CaptureSource::StreamLoop, this, preview_.get(), previewSink_);
}

void CaptureSource::StopThreads() {
  {
    std::lock_guard lock(streamMutex_);
    stopThreads_ = true;
    running_ = false;
  }
  streamCondition_.notify_all();
  // A thread returns from its pull within kPullTimeout and from its wait at once.
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void CaptureSource::StreamLoop(CapturePin* pin, GstElement* appsink) {
  GstAppSink* sink = GST_APP_SINK(appsink);
  bool discontinuity = true;
  while (true) {
    {
      std::unique_lock lock(streamMutex_);
      streamCondition_.wait(lock, [this] { return stopThreads_ || running_; });
      if (stopThreads_) return;
    }
    GstSample* sample = gst_app_sink_try_pull_sample(sink, kPullTimeout);
    if (sample == nullptr) continue;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    // The running time of the capture, signed (a live source may stamp a buffer captured just
    // before the pipeline's base time with a time before its segment).
    bool timed = false;
    REFERENCE_TIME start = 0;
    if (buffer != nullptr && segment != nullptr && segment->format == GST_FORMAT_TIME &&
        GST_BUFFER_PTS_IS_VALID(buffer)) {
      guint64 runningTime = 0;
      const int sign = gst_segment_to_running_time_full(segment, GST_FORMAT_TIME,
                                                        GST_BUFFER_PTS(buffer), &runningTime);
      if (sign != 0) {
        timed = true;
        start = sign > 0 ? static_cast<REFERENCE_TIME>(runningTime / 100)
                         : -static_cast<REFERENCE_TIME>(runningTime / 100);
      }
    }
    bool deliver = buffer != nullptr;
    {
      std::lock_guard lock(streamMutex_);
      // A sample pulled just as the filter paused stays undelivered.
      if (!running_) deliver = false;
      start -= startOffset_;
    }
    // Captured before the graph's stream time 0, while the graph was still starting: no one
    // downstream wants it.
    if (timed && start < 0) deliver = false;
    if (deliver && GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) discontinuity = true;
    ComPtr<FileSourceSample> media = deliver ? FileSourceSample::Create(buffer) : nullptr;
    if (media && timed) {
      REFERENCE_TIME stop = start;
      if (GST_BUFFER_DURATION_IS_VALID(buffer)) {
        stop += static_cast<REFERENCE_TIME>(GST_BUFFER_DURATION(buffer) / 100);
        media->SetTime(&start, &stop);
      } else {
        media->SetTime(&start, nullptr);
      }
    }
    gst_sample_unref(sample);
    if (!media) continue;
    media->SetSyncPoint(1);
    media->SetDiscontinuity(discontinuity ? 1 : 0);
    discontinuity = false;
    // An unconnected pin refuses (VFW_E_NOT_CONNECTED) and the sample is dropped: that drains
    // it. Any other refusal drops only this sample; the device goes on.
    pin->Deliver(media.Get());
  }
}

}  // namespace velmora
