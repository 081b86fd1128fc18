/*
 * Implements the sample grabber double around one mutex. Setters copy a media type before taking
 * the lock, then swap the copy in under it and free the old one. Each reader locks only to read
 * its field. Push takes a snapshot of the callback and its mode under the lock and calls out after
 * releasing it. The destructor frees both owned types.
 */
#include "platform/media/testing/fake_sample_grabber.h"

#include <new>

namespace velmora {

ComPtr<FakeSampleGrabber> FakeSampleGrabber::Create() {
  return ComPtr<FakeSampleGrabber>(new (std::nothrow) FakeSampleGrabber);
}

FakeSampleGrabber::~FakeSampleGrabber() {
  FreeMediaType(connectedType_);
  FreeMediaType(requestedType_);
}

HRESULT FakeSampleGrabber::SetConnectedMediaType(const AM_MEDIA_TYPE* type) {
  // The copy starts zeroed, so a null type stores an empty type; copying before locking keeps the
  // allocation outside the mutex.
  AM_MEDIA_TYPE copy = {};
  if (type != nullptr) {
    HRESULT hr = CopyMediaType(&copy, type);
    if (FAILED(hr)) return hr;
  }
  std::lock_guard lock(mutex_);
  FreeMediaType(connectedType_);
  connectedType_ = copy;
  // Only connected_ decides GetConnectedMediaType's answer: a null type leaves it false, which
  // gives VFW_E_NOT_CONNECTED.
  connected_ = type != nullptr;
  return S_OK;
}

HRESULT FakeSampleGrabber::Push(IMediaSample* sample, double sampleTime) {
  ComPtr<ISampleGrabberCB> callback;
  LONG mode = 0;
  {
    std::lock_guard lock(mutex_);
    // The copied ComPtr holds its own reference, so the callback stays alive even if SetCallback
    // replaces it while Push calls it unlocked.
    callback = callback_;
    mode = callbackMode_;
  }
  if (!callback) return S_FALSE;
  // Mode 1 passes the buffer instead of the sample; a null sample or a failed GetPointer gives
  // BufferCB null data and length 0.
  if (mode == 0) return callback->SampleCB(sampleTime, sample);
  BYTE* data = nullptr;
  LONG length = 0;
  if (sample != nullptr && SUCCEEDED(sample->GetPointer(&data))) {
    length = sample->GetActualDataLength();
  }
  return callback->BufferCB(sampleTime, data, length);
}

ComPtr<ISampleGrabberCB> FakeSampleGrabber::Callback() const {
  std::lock_guard lock(mutex_);
  return callback_;
}

LONG FakeSampleGrabber::CallbackMode() const {
  std::lock_guard lock(mutex_);
  return callbackMode_;
}

bool FakeSampleGrabber::MediaTypeSet() const {
  std::lock_guard lock(mutex_);
  return mediaTypeSet_;
}

HRESULT FakeSampleGrabber::RequestedMediaType(AM_MEDIA_TYPE* type) const {
  std::lock_guard lock(mutex_);
  // Until SetMediaType runs, this copies the zeroed requested type; the caller owns the copy.
  return CopyMediaType(type, &requestedType_);
}

bool FakeSampleGrabber::OneShot() const {
  std::lock_guard lock(mutex_);
  return oneShot_;
}

bool FakeSampleGrabber::BufferSamples() const {
  std::lock_guard lock(mutex_);
  return bufferSamples_;
}

HRESULT FakeSampleGrabber::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_ISampleGrabber) {
    *object = static_cast<ISampleGrabber*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG FakeSampleGrabber::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG FakeSampleGrabber::Release() {
  // acq_rel makes other holders' writes visible before the delete, while AddRef stays relaxed
  // because taking a reference needs no ordering.
  ULONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

HRESULT FakeSampleGrabber::SetOneShot(BOOL oneShot) {
  std::lock_guard lock(mutex_);
  oneShot_ = oneShot != 0;
  return S_OK;
}

HRESULT FakeSampleGrabber::SetMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  AM_MEDIA_TYPE copy = {};
  HRESULT hr = CopyMediaType(&copy, type);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(mutex_);
  FreeMediaType(requestedType_);
  requestedType_ = copy;
  mediaTypeSet_ = true;
  return S_OK;
}

HRESULT FakeSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (!connected_) {
    *type = {};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &connectedType_);
}

HRESULT FakeSampleGrabber::SetBufferSamples(BOOL bufferThem) {
  std::lock_guard lock(mutex_);
  bufferSamples_ = bufferThem != 0;
  return S_OK;
}

HRESULT FakeSampleGrabber::GetCurrentBuffer(LONG* bufferSize, LONG* buffer) {
  (void)bufferSize;
  (void)buffer;
  return E_NOTIMPL;
}

HRESULT FakeSampleGrabber::GetCurrentSample(IMediaSample** sample) {
  if (sample != nullptr) *sample = nullptr;
  return E_NOTIMPL;
}

HRESULT FakeSampleGrabber::SetCallback(ISampleGrabberCB* callback, LONG whichMethodToCallback) {
  // The mode is checked before locking, so a refused call leaves the installed callback and mode
  // unchanged.
  if (whichMethodToCallback != 0 && whichMethodToCallback != 1) return E_INVALIDARG;
  ComPtr<ISampleGrabberCB> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(callback_);
    callback_ = ComPtr<ISampleGrabberCB>(callback);
    callbackMode_ = whichMethodToCallback;
  }
  // The old callback is released here, outside the lock, in case its destruction calls back.
  return S_OK;
}

}  // namespace velmora
