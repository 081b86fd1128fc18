/*
 * Implements a two-pin filter that decodes a compressed stream into one raw type through a
 * GStreamer pipeline. The input's CheckMediaType and ReceiveConnection ask DecodedForm for the raw
 * caps and the matching output type. ReceiveConnection then builds the pipeline around an
 * AppsrcFeeder and stores the feeder and output type under mutex_, which the output pin reads to
 * offer and check its single type. OnStateChange starts the feeder and the AppsinkDelivery thread
 * when leaving Stopped and stops them on the way back. That thread hands each decoded GstSample to
 * DeliverSample, which copies it into a new media sample. Disconnecting the input or destroying
 * the filter drops the feeder and output type.
 */
#include "platform/media/gst/decoder_filter.h"

#include <gst/audio/audio.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/class_registry.h"
#include "platform/media/buffer_media_sample.h"
#include "platform/media/gst/caps_mapping.h"
#include "platform/media/gst/graph_clock.h"
#include "platform/media/gst/stream_caps.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type_match.h"
#include "platform/media/video_info_header.h"
#include "platform/media/wave_format.h"

namespace velmora {
namespace {

// Names the appsink at the end of the pipeline tail, which delivery_.Start looks up.
constexpr char kSinkName[] = "decoded";

struct CapsUnref {
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

// Looks only at the first structure of the caps.
bool IsRaw(const GstCaps* caps) {
  const std::string_view name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  return name == "video/x-raw" || name == "audio/x-raw";
}

// The raw caps the decoder gives out for an input of `type` with caps `input`; null when the
// input does not say enough (picture size, rate and channels).
GstCaps* RawCapsFor(const AM_MEDIA_TYPE& type, const GstCaps* input) {
  const GstStructure* structure = gst_caps_get_structure(input, 0);
  if (type.majortype == MEDIATYPE_Video) {
    int width = 0;
    int height = 0;
    // A VIDEOINFOHEADER picture size wins over the caps. A negative height marks a top-down
    // picture, so -240 gives 240, and INT32_MIN is left out because std::abs cannot represent its
    // magnitude.
    if (type.formattype == FORMAT_VideoInfo && type.pbFormat != nullptr &&
        type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const auto* header = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
      if (header->bmiHeader.biWidth > 0 && header->bmiHeader.biHeight != 0 &&
          header->bmiHeader.biHeight != INT32_MIN) {
        width = header->bmiHeader.biWidth;
        height = std::abs(header->bmiHeader.biHeight);
      }
    }
    // Width still 0 means the header was absent or unusable, so the caps must supply the size.
    if (width == 0 && !CapsPictureSize(input, &width, &height)) return nullptr;
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                        G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
    int num = 0;
    int den = 0;
    // A frame rate is added only when the caps carry a positive one; otherwise the raw caps leave
    // it open.
    if (gst_structure_get_fraction(structure, "framerate", &num, &den) && num > 0 && den > 0) {
      gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, num, den, nullptr);
    }
    return caps;
  }
  int rate = 0;
  int channels = 0;
  // The caps' own rate and channels come first; WAVEFORMATEX is the fallback only when either is
  // missing.
  if (!gst_structure_get_int(structure, "rate", &rate) ||
      !gst_structure_get_int(structure, "channels", &channels)) {
    if (type.formattype != FORMAT_WaveFormatEx || type.pbFormat == nullptr ||
        type.cbFormat < sizeof(WAVEFORMATEX)) {
      return nullptr;
    }
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    rate = static_cast<int>(format->nSamplesPerSec);
    channels = format->nChannels;
  }
  if (rate <= 0 || channels <= 0) return nullptr;
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                      G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, rate,
                                      "channels", G_TYPE_INT, channels, nullptr);
  // Interleaved raw audio with more than two channels needs a channel mask, so the library's
  // fallback mask for that count is set.
  if (channels > 2) {
    gst_caps_set_simple(caps, "channel-mask", GST_TYPE_BITMASK,
                        gst_audio_channel_get_fallback_mask(channels), nullptr);
  }
  return caps;
}

// The output type and raw caps for an input of `type`: S_OK, or VFW_E_TYPE_NOT_ACCEPTED for
// a type that is raw already, cannot be mapped or says too little. `raw` and `output` may be
// null.
HRESULT DecodedForm(const AM_MEDIA_TYPE& type, CapsPtr* raw, AM_MEDIA_TYPE* output) {
  // An input that maps to raw caps is refused, so the filter never sits between two raw pins.
  CapsPtr input(StreamCapsFromMediaType(type));
  if (!input || IsRaw(input.get())) return VFW_E_TYPE_NOT_ACCEPTED;
  CapsPtr caps(RawCapsFor(type, input.get()));
  if (!caps) return VFW_E_TYPE_NOT_ACCEPTED;
  AM_MEDIA_TYPE decoded = {};
  if (FAILED(MediaTypeFromCaps(caps.get(), &decoded))) return VFW_E_TYPE_NOT_ACCEPTED;
  // When `output` is given, ownership of the type's format block passes to the caller; otherwise
  // it is freed here.
  if (output != nullptr) {
    *output = decoded;
  } else {
    FreeMediaType(decoded);
  }
  if (raw != nullptr) *raw = std::move(caps);
  return S_OK;
}

}  // namespace

ComPtr<DecoderFilter> DecoderFilter::Create() {
  // nothrow makes a failed allocation yield a null ComPtr instead of throwing.
  return ComPtr<DecoderFilter>(new (std::nothrow) DecoderFilter());
}

DecoderFilter::DecoderFilter()
    : FilterBase(CLSID_VelmoraDecoder),
      input_(this),
      output_(this),
      delivery_(
          [this](GstSample* sample, bool discontinuity) {
            // Every decoded sample reaches DeliverSample, and the callback always reports true to
            // the delivery. The end callback sends end of stream downstream once the pipeline has
            // drained.
            DeliverSample(sample, discontinuity);
            return true;
          },
          [this] { output_.DeliverEndOfStream(); }) {}

DecoderFilter::~DecoderFilter() {
  // The delivery thread pulls from the feeder, so it is joined before the feeder is stopped and
  // released.
  delivery_.Stop();
  DropPipeline();
}

IPin* DecoderFilter::PinAt(int index) {
  if (index == 0) return &input_;
  if (index == 1) return &output_;
  return nullptr;
}

std::shared_ptr<AppsrcFeeder> DecoderFilter::Feeder() const {
  std::lock_guard lock(mutex_);
  return feeder_;
}

void DecoderFilter::DropPipeline() {
  std::shared_ptr<AppsrcFeeder> feeder;
  {
    std::lock_guard lock(mutex_);
    // The feeder is moved out under mutex_ and stopped after the lock is released, so Stop runs
    // without mutex_ held. Feeder() returns null from then on.
    feeder = std::move(feeder_);
    FreeMediaType(outputType_);
    haveOutputType_ = false;
  }
  if (feeder) feeder->Stop();
}

// State and delivery ------------------------------------------------------------------------

HRESULT DecoderFilter::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
  // Without a connected input there is no pipeline, and state changes succeed without effect.
  // Moves between Paused and Running change nothing here.
  std::shared_ptr<AppsrcFeeder> feeder = Feeder();
  if (!feeder) return S_OK;
  if (from == State_Stopped) {
    // Decoding does not wait for the clock: the pipeline plays from Pause on.
    feeder->Run(GraphClockNow());
    delivery_.Start(feeder, kSinkName);
  } else if (to == State_Stopped) {
    // Order matters: the thread is asked to stop, the feeder stop ends a pull the thread may be
    // blocked in, and only then is the thread joined.
    delivery_.RequestStop();
    feeder->Stop();  // ends a pull in progress
    delivery_.Stop();
  }
  return S_OK;
}

void DecoderFilter::DeliverSample(GstSample* decoded, bool discontinuity) {
  // The bytes are copied into a new sample and the buffer is unmapped before delivery; a missing
  // buffer or failed map or copy drops the decoded sample.
  GstBuffer* buffer = gst_sample_get_buffer(decoded);
  if (buffer == nullptr) return;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  ComPtr<BufferMediaSample> sample =
      BufferMediaSample::CopyOf(std::span<const uint8_t>(map.data, map.size));
  gst_buffer_unmap(buffer, &map);
  if (!sample) return;
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  // inputTimed_ follows the latest input sample, not necessarily the one this output came from.
  // Without a duration the end is set one unit after the start.
  if (inputTimed_ && GST_CLOCK_TIME_IS_VALID(pts)) {
    REFERENCE_TIME start = FromGstTime(pts);
    const GstClockTime duration = GST_BUFFER_DURATION(buffer);
    REFERENCE_TIME end =
        GST_CLOCK_TIME_IS_VALID(duration) ? FromGstTime(pts + duration) : start + 1;
    sample->SetTime(&start, &end);
  }
  // Every decoded sample is a sync point; it is a discontinuity when the delivery or the buffer
  // flag says so.
  sample->SetSyncPoint(1);
  sample->SetDiscontinuity(
      discontinuity || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT) ? 1 : 0);
  output_.Deliver(sample.Get());
}

// Input pin ----------------------------------------------------------------------------------

DecoderFilter::InputPin::InputPin(DecoderFilter* decoder)
    : InputPinBase(decoder, kDecoderInputPinName), decoder_(decoder) {}

HRESULT DecoderFilter::InputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  // Only checks that a raw form exists; the caps and type are thrown away.
  return DecodedForm(*type, nullptr, nullptr);
}

HRESULT DecoderFilter::InputPin::ReceiveConnection(IPin* connector,
                                                   const AM_MEDIA_TYPE* mediaType) {
  std::lock_guard lock(decoder_->filterLock());
  // The base connects first; each later failure undoes that with InputPinBase::Disconnect so the
  // pin is not left half connected.
  HRESULT hr = InputPinBase::ReceiveConnection(connector, mediaType);
  if (FAILED(hr)) return hr;
  CapsPtr raw;
  AM_MEDIA_TYPE output = {};
  CapsPtr input(StreamCapsFromMediaType(*mediaType));
  std::unique_ptr<AppsrcFeeder> feeder;
  if (input && SUCCEEDED(DecodedForm(*mediaType, &raw, &output))) {
    const bool video = mediaType->majortype == MEDIATYPE_Video;
    gchar* rawText = gst_caps_to_string(raw.get());
    // For a 320x240 video input the tail reads "decodebin ! videoconvert ! videoscale ! capsfilter
    // caps="video/x-raw,format=I420,width=320,height=240" ! appsink ... name=decoded". sync=false
    // keeps the appsink from waiting on any clock.
    const std::string tail =
        std::string("decodebin ! ") +
        (video ? "videoconvert ! videoscale ! " : "audioconvert ! audioresample ! ") +
        "capsfilter caps=\"" + rawText + "\" ! appsink sync=false max-buffers=4 drop=false " +
        "enable-last-sample=false wait-on-eos=false name=" + kSinkName;
    g_free(rawText);
    feeder = AppsrcFeeder::Create(input.get(), tail.c_str());
  }
  if (!feeder) {
    // `output` is either zero-initialised or filled by DecodedForm, so freeing it here covers
    // both.
    FreeMediaType(output);
    InputPinBase::Disconnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Locks are taken as the filter lock, then mutex_. Any previous output type is freed before the
  // new one is stored.
  std::lock_guard decoderLock(decoder_->mutex_);
  decoder_->feeder_ = std::move(feeder);
  FreeMediaType(decoder_->outputType_);
  decoder_->outputType_ = output;
  decoder_->haveOutputType_ = true;
  return S_OK;
}

HRESULT DecoderFilter::InputPin::Disconnect() {
  std::lock_guard lock(decoder_->filterLock());
  HRESULT hr = InputPinBase::Disconnect();
  // The pipeline goes only when the base actually disconnected.
  if (hr == S_OK) decoder_->DropPipeline();
  return hr;
}

HRESULT DecoderFilter::InputPin::OnReceive(IMediaSample* sample) {
  std::shared_ptr<AppsrcFeeder> feeder = decoder_->Feeder();
  if (!feeder) return VFW_E_NOT_CONNECTED;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  // The timing flag is recorded before the push, so DeliverSample sees it for the output this
  // sample leads to.
  decoder_->inputTimed_ = sample->GetTime(&start, &end) != VFW_E_SAMPLE_TIME_NOT_SET;
  return feeder->Push(sample);
}

HRESULT DecoderFilter::InputPin::EndOfStream() {
  InputPinBase::EndOfStream();
  // The delivery is told first, so end of stream goes downstream after the last decoded buffer
  // instead of at once.
  decoder_->delivery_.InputEnded();
  if (std::shared_ptr<AppsrcFeeder> feeder = decoder_->Feeder()) feeder->EndOfStream();
  return S_OK;  // goes downstream when the last decoded buffer has
}

HRESULT DecoderFilter::InputPin::BeginFlush() {
  InputPinBase::BeginFlush();
  // Delivery is flushed first, then the feeder, then downstream, so nothing still queued reaches
  // the output after the flush begins.
  decoder_->delivery_.BeginFlush();
  if (std::shared_ptr<AppsrcFeeder> feeder = decoder_->Feeder()) feeder->BeginFlush();
  decoder_->output_.DeliverBeginFlush();
  return S_OK;
}

HRESULT DecoderFilter::InputPin::EndFlush() {
  // The feeder resumes before the delivery, and downstream ends its flush before the base pin
  // accepts samples again.
  if (std::shared_ptr<AppsrcFeeder> feeder = decoder_->Feeder()) feeder->EndFlush();
  decoder_->delivery_.EndFlush();
  decoder_->output_.DeliverEndFlush();
  return InputPinBase::EndFlush();
}

HRESULT DecoderFilter::InputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                            double rate) {
  InputPinBase::NewSegment(start, stop, rate);
  // Segments pass through unchanged, since decoding keeps the input's times.
  decoder_->output_.DeliverNewSegment(start, stop, rate);
  return S_OK;
}

// Output pin ---------------------------------------------------------------------------------

DecoderFilter::OutputPin::OutputPin(DecoderFilter* decoder)
    : OutputPinBase(decoder, kDecoderOutputPinName), decoder_(decoder) {}

HRESULT DecoderFilter::OutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) {
  if (receivePin == nullptr) return E_POINTER;
  // The output type exists only while the input is connected.
  if (!decoder_->input_.IsConnected()) return VFW_E_NOT_CONNECTED;
  return OutputPinBase::Connect(receivePin, mediaType);
}

HRESULT DecoderFilter::OutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  std::lock_guard lock(decoder_->mutex_);
  if (!decoder_->haveOutputType_) return VFW_E_NOT_CONNECTED;
  // Only the exact stored type is accepted.
  return SameMediaType(*type, decoder_->outputType_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT DecoderFilter::OutputPin::GetMediaType(int index, AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  std::lock_guard lock(decoder_->mutex_);
  // The single type sits at index 0; any other index, or no connected input, ends the enumeration.
  if (index != 0 || !decoder_->haveOutputType_) return VFW_S_NO_MORE_ITEMS;
  return CopyMediaType(type, &decoder_->outputType_);
}

// Registration -------------------------------------------------------------------------------

HRESULT CreateDecoderFilter(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComPtr<DecoderFilter> decoder = DecoderFilter::Create();
  if (!decoder) return E_OUTOFMEMORY;
  // QueryInterface takes its own reference, and the ComPtr's reference is released on return, so
  // E_NOINTERFACE destroys the new decoder.
  return decoder->QueryInterface(iid, object);
}

HRESULT RegisterDecoder() {
  // GStreamer is initialised before any decoder can be created through the class factory.
  gst_init(nullptr, nullptr);
  return RegisterClassFactory(CLSID_VelmoraDecoder, &CreateDecoderFilter);
}

}  // namespace velmora
