/*
 * Implements the RecordingPin declared in the header. Receive turns each sample into a byte span,
 * asks the test's identifier what it is outside the lock, then appends the record under mutex_ and
 * wakes received_, which WaitUntil waits on; samples() hands out a copy taken under the same lock.
 * The connection calls accept any offer and keep nothing about the peer.
 */
#include "tests/testing/recording_pin.h"

#include <new>

#include "platform/media/media_sample.h"

namespace velmora::testing {

ComPtr<RecordingPin> RecordingPin::Create(SampleIdentifier identify) {
  // The nothrow new yields null when memory runs out, so the returned ComPtr is then empty.
  return ComPtr<RecordingPin>(new (std::nothrow) RecordingPin(std::move(identify)));
}

std::vector<PlayedSample> RecordingPin::samples() {
  std::lock_guard lock(mutex_);
  // Returns a copy so the caller reads it without the lock while Receive keeps appending.
  return samples_;
}

bool RecordingPin::WaitUntil(const std::function<bool(const std::vector<PlayedSample>&)>& done,
                             std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before the first wait and after every wake-up, so records already
  // present succeed at once and spurious wake-ups are rechecked.
  return received_.wait_for(lock, patience, [&] { return done(samples_); });
}

HRESULT RecordingPin::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPin) {
    *object = static_cast<IPin*>(this);
  } else if (iid == IID_IMemInputPin) {
    *object = static_cast<IMemInputPin*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG RecordingPin::AddRef() { return ++references_; }

ULONG RecordingPin::Release() {
  const ULONG left = --references_;
  // Returns the local count, since the members are gone once the object deletes itself.
  if (left == 0) delete this;
  return left;
}

HRESULT RecordingPin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

HRESULT RecordingPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) {
  if (connector == nullptr || mediaType == nullptr) return E_POINTER;
  // The connector is not stored, so no reference is kept on it.
  return S_OK;
}

HRESULT RecordingPin::Disconnect() { return S_OK; }
HRESULT RecordingPin::ConnectedTo(IPin**) { return E_NOTIMPL; }
HRESULT RecordingPin::ConnectionMediaType(AM_MEDIA_TYPE*) { return E_NOTIMPL; }
HRESULT RecordingPin::QueryPinInfo(PIN_INFO*) { return E_NOTIMPL; }

HRESULT RecordingPin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = PINDIR_INPUT;
  return S_OK;
}

HRESULT RecordingPin::QueryId(LPWSTR*) { return E_NOTIMPL; }
HRESULT RecordingPin::QueryAccept(const AM_MEDIA_TYPE*) { return S_OK; }
HRESULT RecordingPin::EnumMediaTypes(IEnumMediaTypes**) { return E_NOTIMPL; }
HRESULT RecordingPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
HRESULT RecordingPin::EndOfStream() { return S_OK; }
HRESULT RecordingPin::BeginFlush() { return S_OK; }
HRESULT RecordingPin::EndFlush() { return S_OK; }
HRESULT RecordingPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

HRESULT RecordingPin::GetAllocator(IMemAllocator**) { return VFW_E_NO_ALLOCATOR; }
HRESULT RecordingPin::NotifyAllocator(IMemAllocator*, BOOL) { return S_OK; }
HRESULT RecordingPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT RecordingPin::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_FAIL;
  const LONG length = sample->GetActualDataLength();
  // Null data or a length of zero or less gives an empty span; a length of -1, for example, never
  // becomes a huge size.
  const std::span<const uint8_t> bytes(
      data, data != nullptr && length > 0 ? static_cast<size_t>(length) : size_t{0});
  const PlayedSample record = identify_(bytes, sample->IsSyncPoint() == S_OK);
  {
    std::lock_guard lock(mutex_);
    samples_.push_back(record);
  }
  // Notified after the lock is released, so a woken waiter can take it at once.
  received_.notify_all();
  return S_OK;
}

HRESULT RecordingPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (samples == nullptr || processed == nullptr) return E_POINTER;
  *processed = 0;
  // Each sample counts as processed whatever Receive returned for it.
  for (LONG i = 0; i < count; ++i, ++*processed) Receive(samples[i]);
  return S_OK;
}

HRESULT RecordingPin::ReceiveCanBlock() { return S_FALSE; }

}  // namespace velmora::testing
