/*
 * Implements the output side of pin connection and the path samples take downstream. Connect walks
 * candidate media types and hands each one to TryConnect. TryConnect records the connection, asks
 * the downstream pin to accept it, then sizes, commits and announces a MemoryAllocator through the
 * downstream IMemInputPin. The memory input and allocator left behind are shared with streaming
 * calls through deliveryMutex_: GetDeliveryBuffer and Deliver copy them out under it and call
 * outside it, while Disconnect moves them out and decommits.
 */
#include "platform/media/output_pin_base.h"

#include <algorithm>
#include <utility>

#include "platform/media/media_type_match.h"
#include "platform/media/memory_allocator.h"

namespace velmora {
namespace {

// More preferred types than any of our pins has; ends a GetMediaType that never says "no more".
constexpr int kMaxPreferredTypes = 64;

}  // namespace

OutputPinBase::OutputPinBase(FilterBase* filter, std::string_view name)
    : PinBase(filter, PINDIR_OUTPUT, name) {}

OutputPinBase::~OutputPinBase() {
  if (allocator_) allocator_->Decommit();
}

HRESULT OutputPinBase::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) {
  if (receivePin == nullptr) return E_POINTER;
  std::lock_guard lock(filter_->filterLock());
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;

  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  bool triedOwn = false;
  // At most kMaxPreferredTypes indices are asked for, and any GetMediaType result other than S_OK
  // ends the walk.
  for (int i = 0; i < kMaxPreferredTypes; ++i) {
    AM_MEDIA_TYPE candidate = {};
    if (GetMediaType(i, &candidate) != S_OK) break;
    if (mediaType == nullptr || MatchesPartialMediaType(candidate, *mediaType)) {
      triedOwn = true;
      // result keeps the latest attempt's failure, so a refusal of the final candidate tried is
      // what Connect returns.
      result = TryConnect(receivePin, &candidate);
    }
    // SetConnection kept its own copy, so the candidate is freed here whether or not it was taken.
    FreeMediaType(candidate);
    if (SUCCEEDED(result)) return result;
  }
  // The requested type is tried only when no own type matched it, e.g. a pin with no preferred
  // types and a full request comes straight here.
  if (!triedOwn && mediaType != nullptr && CheckMediaType(mediaType) == S_OK) {
    result = TryConnect(receivePin, mediaType);
  }
  return result;
}

HRESULT OutputPinBase::TryConnect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  // The connection is stored first, so that the downstream pin may ask about it while it
  // decides.
  HRESULT hr = SetConnection(receivePin, type);
  if (FAILED(hr)) return hr;
  hr = receivePin->ReceiveConnection(this, type);
  if (FAILED(hr)) {
    ClearConnection();
    return hr;
  }

  ComPtr<IMemInputPin> memInput;
  ComPtr<IMemAllocator> allocator;
  // The out-parameter lands in memInput at the end of its statement, so it is tested after.
  hr = receivePin->QueryInterface(IID_IMemInputPin, memInput.PutVoid());
  if (FAILED(hr) || !memInput) {
    hr = VFW_E_NO_TRANSPORT;
  } else {
    ALLOCATOR_PROPERTIES request{};
    // A failing GetAllocatorRequirements counts as no wishes, all zeros, which DecideBufferSize
    // then raises to usable minimums.
    if (FAILED(memInput->GetAllocatorRequirements(&request))) request = {};
    DecideBufferSize(*type, &request);
    ComPtr<MemoryAllocator> own = MemoryAllocator::Create();
    if (!own) {
      hr = E_OUTOFMEMORY;
    } else {
      allocator = own;
      ALLOCATOR_PROPERTIES actual{};
      hr = allocator->SetProperties(&request, &actual);
      if (SUCCEEDED(hr)) hr = allocator->Commit();
      // The 0 tells the downstream pin that the samples are not read-only.
      if (SUCCEEDED(hr)) hr = memInput->NotifyAllocator(allocator.Get(), 0);
      if (FAILED(hr)) allocator->Decommit();
    }
  }
  if (FAILED(hr)) {
    // The downstream pin already accepted the connection, so it is disconnected too before this
    // side clears, leaving neither connected.
    receivePin->Disconnect();
    ClearConnection();
    return hr;
  }
  std::lock_guard lock(deliveryMutex_);
  memInput_ = std::move(memInput);
  allocator_ = std::move(allocator);
  return S_OK;
}

void OutputPinBase::DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES* properties) {
  // lSampleSize counts only when it is positive and fits in a LONG, otherwise 1. Example:
  // lSampleSize 4096 with a downstream cbBuffer of 8192 keeps 8192, while a cbBuffer of 0 becomes
  // 4096.
  const LONG sampleSize = type.lSampleSize > 0 && type.lSampleSize <= 0x7FFFFFFF
                              ? static_cast<LONG>(type.lSampleSize)
                              : 1;
  properties->cBuffers = std::max<LONG>(properties->cBuffers, 1);
  properties->cbBuffer = std::max<LONG>(properties->cbBuffer, sampleSize);
  properties->cbAlign = std::max<LONG>(properties->cbAlign, 1);
  properties->cbPrefix = std::max<LONG>(properties->cbPrefix, 0);
}

HRESULT OutputPinBase::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) {
  (void)connector;
  (void)mediaType;
  return E_UNEXPECTED;
}

HRESULT OutputPinBase::Disconnect() {
  std::lock_guard lock(filter_->filterLock());
  HRESULT hr = PinBase::Disconnect();
  if (hr != S_OK) return hr;
  ComPtr<IMemInputPin> memInput;
  ComPtr<IMemAllocator> allocator;
  {
    // Both are moved out together under the lock and decommitted outside it; streaming calls that
    // copied them earlier still hold their own references.
    std::lock_guard delivery(deliveryMutex_);
    memInput = std::move(memInput_);
    allocator = std::move(allocator_);
  }
  if (allocator) allocator->Decommit();
  return S_OK;
}

HRESULT OutputPinBase::EndOfStream() { return E_UNEXPECTED; }
HRESULT OutputPinBase::BeginFlush() { return E_UNEXPECTED; }
HRESULT OutputPinBase::EndFlush() { return E_UNEXPECTED; }

HRESULT OutputPinBase::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  (void)start;
  (void)stop;
  (void)rate;
  return E_UNEXPECTED;
}

ComPtr<IMemInputPin> OutputPinBase::MemInput() {
  std::lock_guard lock(deliveryMutex_);
  return memInput_;
}

ComPtr<IPin> OutputPinBase::ConnectedPin() {
  ComPtr<IPin> pin;
  PinBase::ConnectedTo(pin.Put());
  return pin;
}

HRESULT OutputPinBase::GetDeliveryBuffer(IMediaSample** sample, DWORD flags) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  ComPtr<IMemAllocator> allocator;
  {
    std::lock_guard lock(deliveryMutex_);
    // A copy is taken so GetBuffer, which may wait for a free buffer, runs without deliveryMutex_
    // held and cannot stall Disconnect.
    allocator = allocator_;
  }
  if (!allocator) return VFW_E_NOT_CONNECTED;
  return allocator->GetBuffer(sample, nullptr, nullptr, flags);
}

HRESULT OutputPinBase::Deliver(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  ComPtr<IMemInputPin> memInput = MemInput();
  if (!memInput) return VFW_E_NOT_CONNECTED;
  return memInput->Receive(sample);
}

HRESULT OutputPinBase::DeliverEndOfStream() {
  ComPtr<IPin> pin = ConnectedPin();
  return pin ? pin->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinBase::DeliverBeginFlush() {
  ComPtr<IPin> pin = ConnectedPin();
  return pin ? pin->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinBase::DeliverEndFlush() {
  ComPtr<IPin> pin = ConnectedPin();
  return pin ? pin->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinBase::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  ComPtr<IPin> pin = ConnectedPin();
  return pin ? pin->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

}  // namespace velmora
