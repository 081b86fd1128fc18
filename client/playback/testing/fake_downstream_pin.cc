/*
 * Stands in for a downstream input pin. ReceiveConnection, Disconnect and NotifyAllocator count
 * their calls, and Options fix the answers given. Receive copies each sample's bytes and marks
 * into samples_ and wakes WaitForSamples. Every recorded field is written and read under mutex_,
 * so the observers can run while a sender delivers on its own thread. With holdSamples, Receive
 * also keeps a reference to each sample in held_ until ReleaseHeldSamples drops them.
 */
#include "client/playback/testing/fake_downstream_pin.h"

#include <chrono>
#include <new>

namespace velmora::client {

ComPtr<FakeDownstreamPin> FakeDownstreamPin::Create(const Options& options) {
  // With std::nothrow, a failed allocation gives a null pointer instead of throwing.
  return ComPtr<FakeDownstreamPin>(new (std::nothrow) FakeDownstreamPin(options));
}

bool FakeDownstreamPin::WaitForSamples(size_t count) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before the first wait and after each wake, so the call returns true
  // at once if enough samples are already recorded. For example, with count 3 and 2 samples
  // recorded, it waits for one more Receive and returns false if 60 seconds pass first.
  return received_.wait_for(lock, std::chrono::seconds(60),
                            [&] { return samples_.size() >= count; });
}

std::vector<FakeDownstreamPin::ReceivedSample> FakeDownstreamPin::samples() {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can read it while Receive keeps appending.
  return samples_;
}

void FakeDownstreamPin::ReleaseHeldSamples() {
  std::vector<ComPtr<IMediaSample>> held;
  {
    std::lock_guard lock(mutex_);
    // Swapping under the lock and letting held go out of scope afterwards runs the samples'
    // Release calls with mutex_ unlocked, so anything they set off that reaches Receive does not
    // block on it.
    held.swap(held_);
  }
}

int FakeDownstreamPin::receiveConnectionCalls() {
  std::lock_guard lock(mutex_);
  return receiveConnectionCalls_;
}

IPin* FakeDownstreamPin::lastConnector() {
  std::lock_guard lock(mutex_);
  return lastConnector_;
}

const AM_MEDIA_TYPE* FakeDownstreamPin::lastOfferedType() {
  std::lock_guard lock(mutex_);
  return lastOfferedType_;
}

int FakeDownstreamPin::notifyAllocatorCalls() {
  std::lock_guard lock(mutex_);
  return notifyAllocatorCalls_;
}

int FakeDownstreamPin::disconnectCalls() {
  std::lock_guard lock(mutex_);
  return disconnectCalls_;
}

HRESULT FakeDownstreamPin::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IMemInputPin is given only when offersMemInput is set; otherwise the caller gets
  // E_NOINTERFACE, as from a pin that cannot take samples this way.
  if (iid == IID_IUnknown || iid == IID_IPin) {
    *object = static_cast<IPin*>(this);
  } else if (iid == IID_IMemInputPin && options_.offersMemInput) {
    *object = static_cast<IMemInputPin*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Each success hands out one reference, which the caller later drops with Release.
  AddRef();
  return S_OK;
}

ULONG FakeDownstreamPin::AddRef() { return ++count_; }

ULONG FakeDownstreamPin::Release() {
  const ULONG count = --count_;
  // The object deletes itself when the last reference goes; the private destructor leaves this as
  // the only way it is freed.
  if (count == 0) delete this;
  return count;
}

HRESULT FakeDownstreamPin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

HRESULT FakeDownstreamPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) {
  std::lock_guard lock(mutex_);
  ++receiveConnectionCalls_;
  lastConnector_ = connector;
  // Keeps the caller's pointer, so it is readable only while the caller's media type still exists.
  lastOfferedType_ = mediaType;
  // The configured result lets tests make the connection fail.
  return options_.receiveConnectionResult;
}

HRESULT FakeDownstreamPin::Disconnect() {
  std::lock_guard lock(mutex_);
  ++disconnectCalls_;
  return S_OK;
}

HRESULT FakeDownstreamPin::ConnectedTo(IPin**) { return E_NOTIMPL; }
HRESULT FakeDownstreamPin::ConnectionMediaType(AM_MEDIA_TYPE*) { return E_NOTIMPL; }
HRESULT FakeDownstreamPin::QueryPinInfo(PIN_INFO*) { return E_NOTIMPL; }

HRESULT FakeDownstreamPin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = PINDIR_INPUT;
  return S_OK;
}

HRESULT FakeDownstreamPin::QueryId(LPWSTR*) { return E_NOTIMPL; }
HRESULT FakeDownstreamPin::QueryAccept(const AM_MEDIA_TYPE*) { return S_OK; }
HRESULT FakeDownstreamPin::EnumMediaTypes(IEnumMediaTypes**) { return E_NOTIMPL; }
HRESULT FakeDownstreamPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
HRESULT FakeDownstreamPin::EndOfStream() { return S_OK; }
HRESULT FakeDownstreamPin::BeginFlush() { return S_OK; }
HRESULT FakeDownstreamPin::EndFlush() { return S_OK; }
HRESULT FakeDownstreamPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

HRESULT FakeDownstreamPin::GetAllocator(IMemAllocator**) { return E_NOTIMPL; }

HRESULT FakeDownstreamPin::NotifyAllocator(IMemAllocator*, BOOL) {
  std::lock_guard lock(mutex_);
  ++notifyAllocatorCalls_;
  return S_OK;
}

HRESULT FakeDownstreamPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) {
  if (properties == nullptr) return E_POINTER;
  // The null check comes first, so a null argument gets E_POINTER even when no requirements are
  // configured.
  if (!options_.hasRequirements) return E_NOTIMPL;
  *properties = options_.requirements;
  return S_OK;
}

HRESULT FakeDownstreamPin::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  ReceivedSample record{};
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = sample->GetActualDataLength();
  // A null pointer or a length of zero or less leaves data empty. For example, a zero-length
  // sample still records its size and marks.
  if (data != nullptr && length > 0) record.data.assign(data, data + length);
  record.size = sample->GetSize();
  record.syncPoint = sample->IsSyncPoint() == S_OK;
  record.preroll = sample->IsPreroll() == S_OK;
  record.discontinuity = sample->IsDiscontinuity() == S_OK;
  REFERENCE_TIME start = 0, end = 0;
  // Only the results of GetTime and GetMediaTime are kept, not the times themselves.
  record.timeResult = sample->GetTime(&start, &end);
  LONGLONG mediaStart = 0, mediaEnd = 0;
  record.mediaTimeResult = sample->GetMediaTime(&mediaStart, &mediaEnd);
  // Tests can compare addresses to tell whether two samples used the same buffer.
  record.address = reinterpret_cast<uintptr_t>(data);
  {
    std::lock_guard lock(mutex_);
    samples_.push_back(std::move(record));
    if (options_.holdSamples) held_.emplace_back(sample);
  }
  // Waiters are woken after the lock is released, so they can take mutex_ at once.
  received_.notify_all();
  return S_OK;
}

HRESULT FakeDownstreamPin::ReceiveMultiple(IMediaSample**, LONG, LONG*) { return E_NOTIMPL; }
// S_OK tells the sender that Receive may block.
HRESULT FakeDownstreamPin::ReceiveCanBlock() { return S_OK; }

}  // namespace velmora::client
