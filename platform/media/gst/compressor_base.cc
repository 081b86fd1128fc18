/*
 * Compresses raw media through a private GStreamer pipeline. When the input pin connects,
 * BuildPipeline asks the derived filter for a chain, probes the chain for the output type and
 * starts an AppsrcFeeder whose encoder gets the settings element's properties. OnReceive pushes
 * input samples into the feeder. From a start out of Stopped on, the AppsinkDelivery thread passes
 * each pulled sample through DeliverPulled and DeliverSample, which wrap it as a BufferMediaSample
 * with times and flags and deliver it on the output pin. feeder_, outputType_ and haveOutputType_
 * are shared under mutex_, and stamps_ (the input times queued when restamping) under
 * stampsMutex_.
 */
#include "platform/media/gst/compressor_base.h"

#include <gst/app/gstappsink.h>

#include <chrono>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "platform/com/task_memory.h"
#include "platform/media/buffer_media_sample.h"
#include "platform/media/gst/caps_mapping.h"
#include "platform/media/gst/graph_clock.h"
#include "platform/media/media_type_match.h"

namespace velmora {
namespace {

// The running pipeline's appsink is named this, and OnStateChange passes it to delivery_.Start so
// delivery pulls from it.
constexpr char kSinkName[] = "compressed";
constexpr char kProbeSinkName[] = "probe";
// The derived filter's chain must give its encoder this name: BuildPipeline refuses the input type
// when no element has it, and LiveEncoder and the probe look it up by it.
constexpr char kEncoderName[] = "encoder";
// How long the output type's probe waits for a buffer before it looks at its deadline again.
constexpr GstClockTime kPullInterval = 100 * GST_MSECOND;
// A probe that gives nothing in this long has hung (an encoder that waits for more input
// than one buffer would have ended at the end of stream): the input is refused rather than
// blocking the graph thread for ever.
constexpr GstClockTime kProbeGuard = 20 * GST_SECOND;

// Appended after each appsink's name. sync=false stops the appsink from waiting on a clock, and
// max-buffers=8 with drop=false makes the pipeline block rather than lose buffers when pulling
// falls behind.
constexpr char kAppsinkSettings[] =
    " sync=false max-buffers=8 drop=false enable-last-sample=false wait-on-eos=false";

struct CapsUnref {
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

// Only the first structure of the caps is checked, and null or empty caps give false.
bool HasStreamHeader(const GstCaps* caps) {
  return caps != nullptr && gst_caps_get_size(caps) > 0 &&
         gst_structure_has_field(gst_caps_get_structure(caps, 0), "streamheader");
}

}  // namespace

// The description is parsed as "factory properties". A parse error discards any element it
// returned, and a bin is refused.
GstElement* MakeSettingsElement(const std::string& factory, const std::string& properties) {
  GError* error = nullptr;
  const std::string description = factory + " " + properties;
  GstElement* element =
      gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
  // With GST_PARSE_FLAG_FATAL_ERRORS, any error, such as an unknown property, fails the whole call
  // even when an element came back.
  if (error != nullptr) {
    g_error_free(error);
    if (element != nullptr) gst_object_unref(element);
    return nullptr;
  }
  if (element == nullptr) return nullptr;
  // A single element comes back as itself, not inside a pipeline.
  if (GST_IS_BIN(element)) {
    gst_object_unref(element);
    return nullptr;
  }
  // The reference parsing gave may be floating: make it the one we keep.
  if (g_object_is_floating(element)) gst_object_ref_sink(element);
  return element;
}

// The constructor takes its own reference on `settings`, which the destructor releases.
// properties_ works on that same element, so IElementProperties reads and writes the standing
// settings.
CompressorBase::CompressorBase(const CLSID& classId, GstElement* settings, std::string friendlyName)
    : FilterBase(classId),
      friendlyName_(std::move(friendlyName)),
      settings_(GST_ELEMENT(gst_object_ref(settings))),
      properties_(settings),
      input_(this),
      output_(this),
      delivery_([this](GstSample* sample,
                       bool discontinuity) { return DeliverPulled(sample, discontinuity); },
                [this] { output_.DeliverEndOfStream(); }) {}

// The delivery thread is stopped first, so that no callback reaches DeliverSample while the
// pipeline and output type are being freed.
CompressorBase::~CompressorBase() {
  delivery_.Stop();
  DropPipeline();
  FreeMediaType(outputType_);
  gst_object_unref(settings_);
}

// Each face found here is counted through AddRef, which goes to FilterBase's single reference
// count.
HRESULT CompressorBase::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_ISpecifyPropertyPages) {
    *object = static_cast<ISpecifyPropertyPages*>(this);
  } else if (iid == IID_IElementProperties) {
    *object = static_cast<IElementProperties*>(this);
  } else {
    return FilterBase::QueryInterface(iid, object);
  }
  AddRef();
  return S_OK;
}

IPin* CompressorBase::PinAt(int index) {
  if (index == 0) return &input_;
  if (index == 1) return &output_;
  return nullptr;
}

// Settings -------------------------------------------------------------------------------------

HRESULT CompressorBase::GetPages(CAUUID* pages) {
  // The single GUID is allocated with CoTaskMemAlloc for the caller to free. When allocation
  // fails, cElems is set to 0 so the caller sees an empty list.
  if (pages == nullptr) return E_POINTER;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pages->pElems == nullptr) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->cElems = 1;
  pages->pElems[0] = CLSID_ElementPropertiesPage;
  return S_OK;
}

HRESULT CompressorBase::GetPropertyCount(LONG* count) {
  return properties_.GetPropertyCount(count);
}

HRESULT CompressorBase::GetProperty(LONG index, ElementProperty* property) {
  return properties_.GetProperty(index, property);
}

// The value goes to the settings element through properties_ first. Only when that succeeds is it
// copied to the live encoder, and the result of that second set is ignored.
HRESULT CompressorBase::SetProperty(const char* name, const char* value) {
  const HRESULT hr = properties_.SetProperty(name, value);
  if (FAILED(hr)) return hr;
  if (GstElement* live = LiveEncoder()) {
    SetObjectPropertyFromText(G_OBJECT(live), name, value);
    gst_object_unref(live);
  }
  return S_OK;
}

// Sets the value directly on settings_ without going through properties_. The live encoder follows
// only when settings_ took the value.
HRESULT CompressorBase::ApplySetting(const char* name, const char* value) {
  const HRESULT hr = SetObjectPropertyFromText(G_OBJECT(settings_), name, value);
  if (FAILED(hr)) return hr;
  if (GstElement* live = LiveEncoder()) {
    SetObjectPropertyFromText(G_OBJECT(live), name, value);
    gst_object_unref(live);
  }
  return S_OK;
}

// Returns a copy of the shared_ptr taken under mutex_, so a caller can keep using the feeder after
// DropPipeline has cleared feeder_.
std::shared_ptr<AppsrcFeeder> CompressorBase::Feeder() const {
  std::lock_guard lock(mutex_);
  return feeder_;
}

// The extra reference lets the caller use the encoder without holding mutex_. The caller must
// release it with gst_object_unref.
GstElement* CompressorBase::LiveEncoder() const {
  std::shared_ptr<AppsrcFeeder> feeder = Feeder();
  if (!feeder) return nullptr;
  GstElement* encoder = feeder->Element(kEncoderName);
  return encoder != nullptr ? GST_ELEMENT(gst_object_ref(encoder)) : nullptr;
}

void CompressorBase::UpdateInputCaps(const GstCaps* caps) {
  if (std::shared_ptr<AppsrcFeeder> feeder = Feeder()) feeder->SetCaps(caps);
}

HRESULT ProbeCompressedType(const std::string& source, const std::string& chain,
                            GstElement* settings, AM_MEDIA_TYPE* type) {
  *type = {};
  // With a chain such as "a ! b name=encoder", this becomes "<source> ! a ! b name=encoder !
  // appsink name=probe sync=false …".
  const std::string description =
      source + " ! " + chain + " ! appsink name=" + kProbeSinkName + kAppsinkSettings;
  GError* error = nullptr;
  GstElement* pipeline =
      gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
  if (error != nullptr) {
    g_error_free(error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (pipeline == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
  // Both lookups return new references, which are released at the end on every path.
  GstElement* encoder = gst_bin_get_by_name(GST_BIN(pipeline), kEncoderName);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), kProbeSinkName);
  HRESULT hr = VFW_E_TYPE_NOT_ACCEPTED;
  if (encoder != nullptr && sink != nullptr) {
    // The settings are copied before PLAYING, so the caps the probe sees are those of the
    // configured encoder.
    if (settings != nullptr) CopyElementProperties(settings, encoder);
    GstSample* sample = nullptr;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
      GstBus* bus = gst_element_get_bus(pipeline);
      // Each pull waits at most 100 ms. The loop ends on a sample, end of stream, an error message
      // on the bus or the 20 s guard. An encoder that never outputs therefore costs about 200
      // pulls and then VFW_E_TYPE_NOT_ACCEPTED.
      const GstClockTime guardEnd = gst_util_get_timestamp() + kProbeGuard;
      while (sample == nullptr && gst_util_get_timestamp() < guardEnd) {
        sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kPullInterval);
        if (sample != nullptr || gst_app_sink_is_eos(GST_APP_SINK(sink))) break;
        GstMessage* failure = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        if (failure != nullptr) {
          gst_message_unref(failure);
          break;
        }
      }
      gst_object_unref(bus);
    }
    if (sample != nullptr) {
      GstCaps* caps = gst_sample_get_caps(sample);
      // hr becomes S_OK only when the caps exist and map. Every other path keeps
      // VFW_E_TYPE_NOT_ACCEPTED.
      if (caps != nullptr && SUCCEEDED(MediaTypeFromCaps(caps, type))) hr = S_OK;
      gst_sample_unref(sample);
    }
  }
  // The pipeline is set to NULL before it is unreferenced, on every path, including when the
  // change to PLAYING failed.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (encoder != nullptr) gst_object_unref(encoder);
  if (sink != nullptr) gst_object_unref(sink);
  gst_object_unref(pipeline);
  return hr;
}

HRESULT CompressorBase::ProbeOutputType(const std::string& source, const std::string& chain,
                                        bool withSettings, AM_MEDIA_TYPE* type) {
  // Passing withSettings as false lets a derived filter probe with the encoder's default
  // properties.
  return ProbeCompressedType(source, chain, withSettings ? settings_ : nullptr, type);
}

// All work goes into locals, and the current pipeline is replaced only once the new feeder and its
// encoder exist. A failed rebuild leaves the old pipeline and type in place, and DescribeChain
// succeeding with null inputCaps also counts as failure.
HRESULT CompressorBase::BuildPipeline(const AM_MEDIA_TYPE& type) {
  CompressorChain chain;
  AM_MEDIA_TYPE output = {};
  std::unique_ptr<AppsrcFeeder> feeder;
  HRESULT hr = DescribeChain(type, &chain);
  if (SUCCEEDED(hr) && chain.inputCaps != nullptr) {
    hr = ProbeOutputType(chain.probeSource, chain.chain, /*withSettings=*/true, &output);
    if (SUCCEEDED(hr)) {
      CompleteOutputType(&output);
      const std::string tail = chain.chain + " ! appsink name=" + kSinkName + kAppsinkSettings;
      feeder = AppsrcFeeder::Create(chain.inputCaps, tail.c_str());
    }
  }
  GstElement* encoder = feeder ? feeder->Element(kEncoderName) : nullptr;
  if (encoder == nullptr) {
    FreeMediaType(output);
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The settings are copied into the new encoder before it is published, so LiveEncoder never
  // returns an unconfigured encoder.
  CopyElementProperties(settings_, encoder);
  // DropPipeline stops the old feeder and frees the old outputType_, so assigning the probed type
  // below neither leaks nor overlaps. The new outputType_ owns `output` from here on.
  DropPipeline();
  std::lock_guard lock(mutex_);
  feeder_ = std::move(feeder);
  outputType_ = output;
  haveOutputType_ = true;
  return S_OK;
}

HRESULT CompressorBase::RebuildPipeline() {
  AM_MEDIA_TYPE input = {};
  // Any result other than S_OK counts as unconnected, and nothing changes.
  if (input_.ConnectionMediaType(&input) != S_OK) return S_OK;
  const HRESULT hr = BuildPipeline(input);
  FreeMediaType(input);
  return hr;
}

void CompressorBase::ClearStamps() {
  std::lock_guard lock(stampsMutex_);
  stamps_.clear();
}

// The feeder is taken out under mutex_ but stopped after unlocking, because Stop waits for
// pipeline threads. Other holders of the shared_ptr keep the object alive.
void CompressorBase::DropPipeline() {
  std::shared_ptr<AppsrcFeeder> feeder;
  {
    std::lock_guard lock(mutex_);
    feeder = std::move(feeder_);
    FreeMediaType(outputType_);
    haveOutputType_ = false;
  }
  if (feeder) feeder->Stop();
}

// State and delivery ------------------------------------------------------------------------

HRESULT CompressorBase::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
  std::shared_ptr<AppsrcFeeder> feeder = Feeder();
  // Without a pipeline (input unconnected), state changes succeed and do nothing.
  if (!feeder) return S_OK;
  // Only a change out of Stopped starts the pipeline. Pause to Run and back leave it untouched,
  // since compression ignores the clock.
  if (from == State_Stopped) {
    // Compression does not wait for the clock: the pipeline plays from Pause on.
    ClearStamps();
    feeder->Run(GraphClockNow());
    // firstAfterStart_ is set before delivery_.Start, so the new thread sees it.
    firstAfterStart_ = true;
    delivery_.Start(feeder, kSinkName);
  } else if (to == State_Stopped) {
    // delivery_.Stop comes last, so that it waits on a thread that has already been asked to stop
    // and whose blocking pull has been ended.
    delivery_.RequestStop();
    feeder->Stop();  // ends a pull in progress
    delivery_.Stop();
  }
  return S_OK;
}

bool CompressorBase::DeliverPulled(GstSample* sample, bool discontinuity) {
  // Stream headers travel in the output type's format block, not as samples.
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  // Both tests are needed. A header buffer whose caps lack streamheader is still delivered,
  // because then the output type does not carry it.
  if (buffer != nullptr && GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER) &&
      HasStreamHeader(gst_sample_get_caps(sample))) {
    return false;
  }
  // firstAfterStart_ is cleared only after a sample is delivered, so a skipped header leaves the
  // flag set for the first real buffer.
  DeliverSample(sample, discontinuity, firstAfterStart_);
  firstAfterStart_ = false;
  return true;
}

void CompressorBase::DeliverSample(GstSample* compressed, bool discontinuity,
                                   bool firstAfterStart) {
  GstBuffer* buffer = gst_sample_get_buffer(compressed);
  if (buffer == nullptr) return;
  GstMapInfo map;
  // When mapping fails or no sample can be made, the buffer is dropped without notice.
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  ComPtr<BufferMediaSample> sample =
      BufferMediaSample::CopyOf(std::span<const uint8_t>(map.data, map.size));
  gst_buffer_unmap(buffer, &map);
  if (!sample) return;
  // Running time, not the buffer's own: encoders shift their timestamps (x264enc by 1000 hours,
  // so that decoding times never go negative) and their segment with them.
  GstClockTime pts = GST_BUFFER_PTS(buffer);
  const GstSegment* segment = gst_sample_get_segment(compressed);
  // Running time is used only when the segment is in TIME format. Otherwise the buffer's raw PTS
  // is kept.
  if (GST_CLOCK_TIME_IS_VALID(pts) && segment != nullptr && segment->format == GST_FORMAT_TIME) {
    pts = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
  }
  // One queued stamp is taken per output buffer, in order. An empty queue or an untimed stamp
  // gives an untimed sample.
  if (restampInOrder_) {
    Stamp stamp{false, 0, 0};
    {
      std::lock_guard lock(stampsMutex_);
      if (!stamps_.empty()) {
        stamp = stamps_.front();
        stamps_.pop_front();
      }
    }
    if (stamp.timed) sample->SetTime(&stamp.start, &stamp.end);
  } else if (inputTimed_ && GST_CLOCK_TIME_IS_VALID(pts)) {
    REFERENCE_TIME start = FromGstTime(pts);
    const GstClockTime duration = GST_BUFFER_DURATION(buffer);
    // With no duration, a sample at start S gets end S + 1, keeping end after start.
    REFERENCE_TIME end =
        GST_CLOCK_TIME_IS_VALID(duration) ? FromGstTime(pts + duration) : start + 1;
    sample->SetTime(&start, &end);
  }
  // A buffer without DELTA_UNIT, a key frame, becomes a sync point.
  sample->SetSyncPoint(GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) ? 0 : 1);
  sample->SetDiscontinuity(
      discontinuity || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT) ? 1 : 0);
  if (firstAfterStart) {
    AM_MEDIA_TYPE now = {};
    GstCaps* caps = gst_sample_get_caps(compressed);
    // CompleteOutputType is applied here as it was to outputType_, so the comparison sees types
    // completed the same way.
    if (caps != nullptr && SUCCEEDED(MediaTypeFromCaps(caps, &now))) {
      CompleteOutputType(&now);
      std::lock_guard lock(mutex_);
      if (haveOutputType_ && !SameMediaType(now, outputType_)) sample->SetMediaType(&now);
    }
    FreeMediaType(now);
  }
  output_.Deliver(sample.Get());
}

// Input pin ----------------------------------------------------------------------------------

CompressorBase::InputPin::InputPin(CompressorBase* filter)
    : InputPinBase(filter, kCompressorInputPinName), filter_(filter) {}

HRESULT CompressorBase::InputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  return filter_->CheckInputType(*type);
}

HRESULT CompressorBase::InputPin::ReceiveConnection(IPin* connector,
                                                    const AM_MEDIA_TYPE* mediaType) {
  // The base class connects first. When the pipeline cannot be built, the connection is undone and
  // any error is reported as VFW_E_TYPE_NOT_ACCEPTED.
  std::lock_guard lock(filter_->filterLock());
  HRESULT hr = InputPinBase::ReceiveConnection(connector, mediaType);
  if (FAILED(hr)) return hr;
  hr = filter_->BuildPipeline(*mediaType);
  if (FAILED(hr)) {
    InputPinBase::Disconnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT CompressorBase::InputPin::Disconnect() {
  std::lock_guard lock(filter_->filterLock());
  HRESULT hr = InputPinBase::Disconnect();
  // The pipeline is dropped only when the base class actually disconnected.
  if (hr == S_OK) filter_->DropPipeline();
  return hr;
}

HRESULT CompressorBase::InputPin::OnReceive(IMediaSample* sample) {
  std::shared_ptr<AppsrcFeeder> feeder = filter_->Feeder();
  if (!feeder) return VFW_E_NOT_CONNECTED;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  const HRESULT timed = sample->GetTime(&start, &end);
  // inputTimed_ is updated for every sample, and the delivery thread reads it for the buffers it
  // delivers. VFW_S_NO_STOP_TIME still counts as timed.
  filter_->inputTimed_ = timed != VFW_E_SAMPLE_TIME_NOT_SET;
  if (!filter_->restampInOrder_) return feeder->Push(sample);
  // Empty samples get no stamp because the feeder drops them. A stamp for them would shift every
  // later buffer's times by one.
  if (sample->GetActualDataLength() <= 0) return S_OK;  // the feeder drops it too
  {
    std::lock_guard lock(filter_->stampsMutex_);
    // A sample with start 500 and no stop time is queued as {true, 500, 501}.
    if (timed == S_OK || timed == VFW_S_NO_STOP_TIME) {
      filter_->stamps_.push_back({true, start, timed == S_OK ? end : start + 1});
    } else {
      filter_->stamps_.push_back({false, 0, 0});
    }
  }
  // The stamp is queued before the push, so output for this sample cannot be pulled before its
  // times exist.
  const HRESULT hr = feeder->Push(sample);
  if (hr != S_OK) {
    // Not queued after all: its times must not go to a later buffer.
    std::lock_guard lock(filter_->stampsMutex_);
    // pop_back removes this sample's stamp, the newest one, because Receive comes from the single
    // upstream thread.
    if (!filter_->stamps_.empty()) filter_->stamps_.pop_back();
  }
  return hr;
}

HRESULT CompressorBase::InputPin::EndOfStream() {
  InputPinBase::EndOfStream();
  // The base class's result is ignored. Downstream end of stream comes from delivery_'s end
  // callback, set in the constructor.
  filter_->delivery_.InputEnded();
  if (std::shared_ptr<AppsrcFeeder> feeder = filter_->Feeder()) feeder->EndOfStream();
  return S_OK;  // goes downstream when the last compressed buffer has
}

HRESULT CompressorBase::InputPin::BeginFlush() {
  // Delivery is told first, then the feeder, then downstream, so that nothing is pulled or
  // delivered while the flush passes.
  InputPinBase::BeginFlush();
  filter_->delivery_.BeginFlush();
  if (std::shared_ptr<AppsrcFeeder> feeder = filter_->Feeder()) feeder->BeginFlush();
  filter_->output_.DeliverBeginFlush();
  return S_OK;
}

HRESULT CompressorBase::InputPin::EndFlush() {
  if (std::shared_ptr<AppsrcFeeder> feeder = filter_->Feeder()) feeder->EndFlush();
  // Stamps are cleared because the flushed samples will never come out. Keeping them would give
  // later buffers wrong times.
  filter_->ClearStamps();
  filter_->delivery_.EndFlush();
  filter_->output_.DeliverEndFlush();
  return InputPinBase::EndFlush();
}

HRESULT CompressorBase::InputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                             double rate) {
  InputPinBase::NewSegment(start, stop, rate);
  // The segment goes downstream unchanged, since delivered times stay in the input's timeline.
  filter_->output_.DeliverNewSegment(start, stop, rate);
  return S_OK;
}

// Output pin ---------------------------------------------------------------------------------

CompressorBase::OutputPin::OutputPin(CompressorBase* filter)
    : OutputPinBase(filter, kCompressorOutputPinName), filter_(filter) {}

HRESULT CompressorBase::OutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) {
  if (receivePin == nullptr) return E_POINTER;
  // The output type exists only while the input is connected.
  if (!filter_->input_.IsConnected()) return VFW_E_NOT_CONNECTED;
  return OutputPinBase::Connect(receivePin, mediaType);
}

HRESULT CompressorBase::OutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  std::lock_guard lock(filter_->mutex_);
  if (!filter_->haveOutputType_) return VFW_E_NOT_CONNECTED;
  // Only a type identical to the probed output type is accepted.
  return SameMediaType(*type, filter_->outputType_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CompressorBase::OutputPin::GetMediaType(int index, AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  std::lock_guard lock(filter_->mutex_);
  // Exactly one type is offered, at index 0.
  if (index != 0 || !filter_->haveOutputType_) return VFW_S_NO_MORE_ITEMS;
  return CopyMediaType(type, &filter_->outputType_);
}

}  // namespace velmora
