/*
 * Implements a reference-counted input pin and memory input pin that accepts any connection and
 * any media type and counts every sample it receives. With synthetic checking on, Receive works
 * out which sample of the stream it holds by searching ahead of the last number matched. It counts
 * the numbers skipped as missed and anything unmatched or wrongly marked as bad. Connection state
 * is guarded by connectionLock_, while the counters are atomics written on the delivery thread.
 */
#include "tools/watch/checking_sink.h"

#include <new>

#include "platform/media/media_sample.h"
#include "tools/common/synthetic_stream.h"

namespace velmora::tools {
namespace {

// How far past the last number a sample is looked for: samples lost on the way leave gaps.
constexpr uint32_t kSearchAhead = 4096;

}  // namespace

ComPtr<CheckingSink> CheckingSink::Create(uint8_t stream, bool synthetic) {
  auto* sink = new (std::nothrow) CheckingSink(stream, synthetic);
  return ComPtr<CheckingSink>(sink);
}

HRESULT CheckingSink::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IUnknown is answered with the IPin base so both casts of this object report the same identity.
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

// The count starts at 0; every successful QueryInterface adds a reference, and the last Release
// deletes the sink.
ULONG CheckingSink::AddRef() { return static_cast<ULONG>(++references_); }

ULONG CheckingSink::Release() {
  const LONG left = --references_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// Being an input pin, it never starts a connection; the output pin calls ReceiveConnection
// instead.
HRESULT CheckingSink::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

HRESULT CheckingSink::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) {
  if (connector == nullptr || mediaType == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(connectionLock_);
  // The media type is not looked at; only a second connector is refused.
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  connected_ = ComPtr<IPin>(connector);
  return S_OK;
}

HRESULT CheckingSink::Disconnect() {
  std::lock_guard<std::mutex> guard(connectionLock_);
  // Disconnecting an unconnected pin reports S_FALSE rather than an error.
  if (!connected_) return S_FALSE;
  connected_.Reset();
  return S_OK;
}

HRESULT CheckingSink::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(connectionLock_);
  if (!connected_) {
    *pin = nullptr;
    return VFW_E_NOT_CONNECTED;
  }
  return connected_.CopyTo(pin);
}

HRESULT CheckingSink::ConnectionMediaType(AM_MEDIA_TYPE*) { return E_NOTIMPL; }

HRESULT CheckingSink::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  // No owning filter is reported; the name only tells which stream the pin checks.
  info->pFilter = nullptr;
  info->dir = PINDIR_INPUT;
  Utf8ToWide(stream_ == kSyntheticVideo ? "Video Check" : "Audio Check", info->achName,
             kMaxFilterName);
  return S_OK;
}

HRESULT CheckingSink::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = PINDIR_INPUT;
  return S_OK;
}

HRESULT CheckingSink::QueryId(LPWSTR*) { return E_NOTIMPL; }
HRESULT CheckingSink::QueryAccept(const AM_MEDIA_TYPE*) { return S_OK; }
HRESULT CheckingSink::EnumMediaTypes(IEnumMediaTypes**) { return E_NOTIMPL; }
HRESULT CheckingSink::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
HRESULT CheckingSink::EndOfStream() { return S_OK; }
HRESULT CheckingSink::BeginFlush() { return S_OK; }
HRESULT CheckingSink::EndFlush() { return S_OK; }
HRESULT CheckingSink::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

HRESULT CheckingSink::GetAllocator(IMemAllocator**) { return VFW_E_NO_ALLOCATOR; }
HRESULT CheckingSink::NotifyAllocator(IMemAllocator*, BOOL) { return S_OK; }
HRESULT CheckingSink::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT CheckingSink::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_FAIL;
  const LONG length = sample->GetActualDataLength();
  const bool sync = sample->IsSyncPoint() == S_OK;
  // Counting happens before any check, so samples, bytes and syncPoints include samples later
  // judged bad and every sample when checking is off.
  ++samples_;
  bytes_ += static_cast<uint64_t>(length);
  if (sync) ++syncPoints_;
  if (!synthetic_) return S_OK;
  // Which sample of the stream is it? The next ones after the last are tried in turn.
  const std::span<const uint8_t> content(data, static_cast<size_t>(length));
  const uint32_t last = lastNumber_;
  // The cheap test on the first 8 bytes rules out most numbers before the full comparison. For
  // example, with last at 10 and a sample matching 13, missed grows by 2 and lastNumber becomes
  // 13.
  for (uint32_t number = last + 1; number <= last + kSearchAhead; ++number) {
    if (IsSyntheticContent(stream_, number, content.first(std::min<size_t>(8, content.size()))) &&
        IsSyntheticContent(stream_, number, content)) {
      // A wrong key-frame mark counts as bad, but the sample still takes its number.
      if (sync != IsSyntheticSyncPoint(stream_, number)) ++bad_;
      missed_ += number - last - 1;
      lastNumber_ = number;
      return S_OK;
    }
  }
  // No match among the next kSearchAhead numbers: a repeat, an older sample, foreign contents or a
  // longer gap. lastNumber stays where it was.
  ++bad_;
  return S_OK;
}

HRESULT CheckingSink::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (samples == nullptr || processed == nullptr) return E_POINTER;
  *processed = 0;
  // Receive's result is not consulted, so *processed always ends up equal to count.
  for (LONG i = 0; i < count; ++i, ++*processed) Receive(samples[i]);
  return S_OK;
}

// S_FALSE tells the sender that Receive does not block.
HRESULT CheckingSink::ReceiveCanBlock() { return S_FALSE; }

}  // namespace velmora::tools
