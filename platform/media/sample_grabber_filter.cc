/*
 * Implements the sample grabber filter, which owns its two pins as members and a mutex guarding
 * the input restriction and the callback. A sample arrives through InputPin::OnReceive and goes to
 * Grab. Grab copies the callback and its mode under the mutex, calls the callback unlocked, then
 * delivers the same sample through the output pin. Stream-control calls on the input run the base
 * pin's handling and are then forwarded through the output. The output pin takes every type it
 * offers or checks from the input's connection, so it can only connect after the input has.
 * CreateSampleGrabber and RegisterSampleGrabber let CoCreateInstance build the filter.
 */
#include "platform/media/sample_grabber_filter.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/com/class_registry.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type_match.h"

namespace velmora {

ComPtr<SampleGrabber> SampleGrabber::Create() {
  // The nothrow new gives null when allocation fails, and CreateSampleGrabber turns that null into
  // E_OUTOFMEMORY.
  return ComPtr<SampleGrabber>(new (std::nothrow) SampleGrabber());
}

SampleGrabber::SampleGrabber() : FilterBase(CLSID_SampleGrabber), input_(this), output_(this) {}

SampleGrabber::~SampleGrabber() = default;

HRESULT SampleGrabber::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Only the ISampleGrabber face is answered here. IUnknown and the filter interfaces fall through
  // to FilterBase, so both faces lead back to the same object.
  if (iid == IID_ISampleGrabber) {
    *object = static_cast<ISampleGrabber*>(this);
    AddRef();
    return S_OK;
  }
  return FilterBase::QueryInterface(iid, object);
}

// Both bases declare AddRef and Release. Forwarding both to FilterBase gives the object a single
// reference count, whichever face is used.
ULONG SampleGrabber::AddRef() { return FilterBase::AddRef(); }

ULONG SampleGrabber::Release() { return FilterBase::Release(); }

// Index 0 is the input and index 1 the output, matching PinCount() of 2. Any other index yields
// null.
IPin* SampleGrabber::PinAt(int index) {
  if (index == 0) return &input_;
  if (index == 1) return &output_;
  return nullptr;
}

// ISampleGrabber ---------------------------------------------------------------------------

HRESULT SampleGrabber::SetOneShot(BOOL oneShot) { return oneShot ? E_NOTIMPL : S_OK; }

// Only the off setting is supported. Turning it off succeeds and changes nothing; turning it on is
// refused.
HRESULT SampleGrabber::SetBufferSamples(BOOL bufferThem) { return bufferThem ? E_NOTIMPL : S_OK; }

HRESULT SampleGrabber::SetMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  std::lock_guard lock(grabberMutex_);
  // Only the three GUIDs are kept; the sample size, flags and format block of `type` are ignored.
  // The restriction is read by the next CheckMediaType, so an existing connection is left as it
  // is.
  acceptedMajorType_ = type->majortype;
  acceptedSubtype_ = type->subtype;
  acceptedFormatType_ = type->formattype;
  return S_OK;
}

HRESULT SampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  // The pin fills the caller's struct with its own copy and reports VFW_E_NOT_CONNECTED when the
  // input has no connection.
  return input_.ConnectionMediaType(type);
}

HRESULT SampleGrabber::GetCurrentBuffer(LONG* bufferSize, LONG* buffer) {
  if (bufferSize == nullptr || buffer == nullptr) return E_POINTER;
  return VFW_E_WRONG_STATE;
}

HRESULT SampleGrabber::GetCurrentSample(IMediaSample** sample) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  // The output is cleared before the error, so the caller gets null rather than whatever the
  // variable held before.
  return VFW_E_WRONG_STATE;
}

HRESULT SampleGrabber::SetCallback(ISampleGrabberCB* callback, LONG whichMethodToCallback) {
  // The mode is checked before the lock is taken, so an invalid mode leaves both the callback and
  // the mode as they were.
  if (whichMethodToCallback != 0 && whichMethodToCallback != 1) return E_INVALIDARG;
  ComPtr<ISampleGrabberCB> old;
  {
    std::lock_guard lock(grabberMutex_);
    // Constructing the ComPtr from `callback` takes the grabber's reference; a null `callback`
    // leaves callback_ empty, which removes the callback. The previous one moves into `old`.
    old = std::exchange(callback_, ComPtr<ISampleGrabberCB>(callback));
    callbackMode_ = whichMethodToCallback;
  }
  return S_OK;  // the old callback is released outside the lock: its Release may do anything
}

// Streaming -------------------------------------------------------------------------------

HRESULT SampleGrabber::Grab(IMediaSample* sample) {
  // These locals are filled under the lock. The callback then carries a reference of this thread's
  // own, so a concurrent SetCallback can swap or drop callback_ without the object going away
  // during the call.
  ComPtr<ISampleGrabberCB> callback;
  LONG mode = 0;
  {
    std::lock_guard lock(grabberMutex_);
    callback = callback_;
    mode = callbackMode_;
  }
  if (callback) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    // Start times convert to seconds by dividing by 10,000,000. For example, a start of 15,000,000
    // gives 1.5, and a sample whose GetTime fails reports 0.0.
    const double sampleTime =
        SUCCEEDED(sample->GetTime(&start, &end))
            ? static_cast<double>(start) / static_cast<double>(kReferenceTimePerSecond)
            : 0.0;
    // The callback's result does not stop the stream: the sample still goes downstream.
    if (mode == 0) {
      callback->SampleCB(sampleTime, sample);
    } else {
      BYTE* data = nullptr;
      // If the sample gives no data pointer, BufferCB is skipped, but the sample is still
      // delivered downstream below.
      if (SUCCEEDED(sample->GetPointer(&data))) {
        callback->BufferCB(sampleTime, data, sample->GetActualDataLength());
      }
    }
  }
  const HRESULT hr = output_.Deliver(sample);
  // With no downstream pin, Deliver gives VFW_E_NOT_CONNECTED. Mapping that to S_OK keeps the
  // upstream filter sending when only the callback consumes the samples. Any other failure, such
  // as a downstream refusal, is passed back upstream.
  return hr == VFW_E_NOT_CONNECTED ? S_OK : hr;
}

// Input pin --------------------------------------------------------------------------------

SampleGrabber::InputPin::InputPin(SampleGrabber* grabber)
    : InputPinBase(grabber, kSampleGrabberInputPinName), grabber_(grabber) {}

HRESULT SampleGrabber::InputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  // A stream that the mapping cannot carry to viewers is never broadcast: refusing it here
  // lets the graph render it without the grabber.
  if (type->formattype == FORMAT_VelmoraCaps) return VFW_E_TYPE_NOT_ACCEPTED;
  // The restriction is copied into a local type under the grabber's mutex, so the match below runs
  // without holding it.
  AM_MEDIA_TYPE accepted = {};
  {
    std::lock_guard lock(grabber_->grabberMutex_);
    accepted.majortype = grabber_->acceptedMajorType_;
    accepted.subtype = grabber_->acceptedSubtype_;
    accepted.formattype = grabber_->acceptedFormatType_;
  }
  // Only the non-null GUIDs of `accepted` take part. With a restriction of MEDIATYPE_Video alone,
  // a video H.264 stream passes and an audio PCM stream is refused.
  return MatchesPartialMediaType(*type, accepted) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SampleGrabber::InputPin::OnReceive(IMediaSample* sample) { return grabber_->Grab(sample); }

// Stream control reaches the downstream filter only when the output is connected; an
// unconnected output is no failure of the upstream filter's.
HRESULT SampleGrabber::InputPin::EndOfStream() {
  // The base pin handles the call first, then the output forwards it. The base's result is not
  // returned, so the upstream call succeeds even when nothing is connected downstream.
  InputPinBase::EndOfStream();
  grabber_->output_.DeliverEndOfStream();
  return S_OK;
}

HRESULT SampleGrabber::InputPin::BeginFlush() {
  // The base pin handles the flush before the output forwards it downstream; in the tests, pushes
  // made during a flush are then refused with S_FALSE.
  InputPinBase::BeginFlush();
  grabber_->output_.DeliverBeginFlush();
  return S_OK;
}

HRESULT SampleGrabber::InputPin::EndFlush() {
  InputPinBase::EndFlush();
  grabber_->output_.DeliverEndFlush();
  return S_OK;
}

HRESULT SampleGrabber::InputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                            double rate) {
  InputPinBase::NewSegment(start, stop, rate);
  grabber_->output_.DeliverNewSegment(start, stop, rate);
  return S_OK;
}

// Output pin -------------------------------------------------------------------------------

SampleGrabber::OutputPin::OutputPin(SampleGrabber* grabber)
    : OutputPinBase(grabber, kSampleGrabberOutputPinName), grabber_(grabber) {}

HRESULT SampleGrabber::OutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) {
  if (receivePin == nullptr) return E_POINTER;
  // Refused before any handshake: without an input connection, the output has no type to offer or
  // to check.
  if (!grabber_->input_.IsConnected()) return VFW_E_NOT_CONNECTED;
  return OutputPinBase::Connect(receivePin, mediaType);
}

HRESULT SampleGrabber::OutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  AM_MEDIA_TYPE input = {};
  // The input's type is copied fresh on each call, so it always reflects the current input
  // connection. On failure, that failure is returned as the result.
  HRESULT hr = grabber_->input_.ConnectionMediaType(&input);
  if (FAILED(hr)) return hr;
  // The GUIDs and the format block must both match. For example, with video H.264 on the input, a
  // request for video MJPG is refused.
  const bool same = SameMediaType(*type, input);
  FreeMediaType(input);
  return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SampleGrabber::OutputPin::GetMediaType(int index, AM_MEDIA_TYPE* type) {
  if (index != 0) return VFW_S_NO_MORE_ITEMS;
  HRESULT hr = grabber_->input_.ConnectionMediaType(type);
  // Only one type is ever listed. While the input is unconnected the list is empty rather than
  // failing, so a media type enumerator over it ends at once.
  if (hr == VFW_E_NOT_CONNECTED) return VFW_S_NO_MORE_ITEMS;
  return hr;
}

// Registration -----------------------------------------------------------------------------

HRESULT CreateSampleGrabber(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComPtr<SampleGrabber> grabber = SampleGrabber::Create();
  if (!grabber) return E_OUTOFMEMORY;
  // `grabber` drops its reference on return, leaving only the one QueryInterface placed in
  // *object. If QueryInterface fails, that drop releases the grabber's last reference.
  return grabber->QueryInterface(iid, object);
}

HRESULT RegisterSampleGrabber() {
  // The factory is keyed by CLSID_SampleGrabber. The registration test shows that a second call
  // also returns S_OK.
  return RegisterClassFactory(CLSID_SampleGrabber, &CreateSampleGrabber);
}

}  // namespace velmora
