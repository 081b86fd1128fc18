/*
 * Implements the input side of a pin: connections are taken only from output pins while the filter
 * is stopped, and Receive hands samples to the derived pin's OnReceive unless the filter is
 * stopped or a flag set between BeginFlush and EndFlush drops them. The allocator an upstream pin
 * announces through NotifyAllocator is held under its own mutex until it is replaced or a
 * Disconnect succeeds.
 */
#include "platform/media/input_pin_base.h"

#include <utility>

namespace velmora {

InputPinBase::InputPinBase(FilterBase* filter, std::string_view name)
    : PinBase(filter, PINDIR_INPUT, name) {}

InputPinBase::~InputPinBase() = default;

// Only IMemInputPin is answered here; every other IID, IPin and IUnknown among them, goes to
// PinBase.
HRESULT InputPinBase::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IMemInputPin) {
    *object = static_cast<IMemInputPin*>(this);
    AddRef();
    return S_OK;
  }
  return PinBase::QueryInterface(iid, object);
}

ULONG InputPinBase::AddRef() { return PinBase::AddRef(); }

ULONG InputPinBase::Release() { return PinBase::Release(); }

HRESULT InputPinBase::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) {
  (void)receivePin;
  (void)mediaType;
  return E_UNEXPECTED;
}

HRESULT InputPinBase::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) {
  if (connector == nullptr || mediaType == nullptr) return E_POINTER;
  // The filter lock is held from the checks through SetConnection, so the pin cannot be connected
  // or the filter started in between.
  std::lock_guard lock(filter_->filterLock());
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION direction = PINDIR_INPUT;
  // A failed QueryDirection counts as the wrong direction.
  if (FAILED(connector->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) {
    return VFW_E_INVALID_DIRECTION;
  }
  if (CheckMediaType(mediaType) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  return SetConnection(connector, mediaType);
}

HRESULT InputPinBase::Disconnect() {
  HRESULT hr = PinBase::Disconnect();
  if (hr == S_OK) {
    // Declared before the lock, so the old allocator is released only after the mutex is unlocked.
    ComPtr<IMemAllocator> old;
    std::lock_guard lock(allocatorMutex_);
    old = std::move(allocator_);
  }
  return hr;
}

HRESULT InputPinBase::EndOfStream() { return S_OK; }

HRESULT InputPinBase::BeginFlush() {
  // Atomic, because Receive reads it on the streaming thread without a lock.
  flushing_ = true;
  return S_OK;
}

HRESULT InputPinBase::EndFlush() {
  flushing_ = false;
  return S_OK;
}

HRESULT InputPinBase::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  (void)start;
  (void)stop;
  (void)rate;
  return S_OK;
}

HRESULT InputPinBase::GetAllocator(IMemAllocator** allocator) {
  if (allocator == nullptr) return E_POINTER;
  *allocator = nullptr;
  return VFW_E_NO_ALLOCATOR;
}

HRESULT InputPinBase::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  (void)readOnly;
  if (allocator == nullptr) return E_POINTER;
  // As in Disconnect, the replaced allocator is released after the lock is dropped.
  ComPtr<IMemAllocator> old;
  std::lock_guard lock(allocatorMutex_);
  old = std::exchange(allocator_, ComPtr<IMemAllocator>(allocator));
  return S_OK;
}

HRESULT InputPinBase::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) {
  (void)properties;
  return E_NOTIMPL;
}

HRESULT InputPinBase::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  // Stopped is checked before flushing, so a stopped filter answers VFW_E_WRONG_STATE even
  // mid-flush.
  if (filter_->state() == State_Stopped) return VFW_E_WRONG_STATE;
  if (flushing_) return S_FALSE;
  return OnReceive(sample);
}

HRESULT InputPinBase::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  // Zeroed before the null check. Three samples where the second gives S_FALSE leave *processed at
  // 1 and return S_FALSE.
  if (processed != nullptr) *processed = 0;
  if (samples == nullptr || processed == nullptr) return E_POINTER;
  HRESULT hr = S_OK;
  // A count of zero or less sends nothing and answers S_OK.
  for (LONG i = 0; i < count; ++i) {
    hr = Receive(samples[i]);
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

HRESULT InputPinBase::ReceiveCanBlock() { return S_OK; }

}  // namespace velmora
