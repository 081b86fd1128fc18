// CheckingSink: the headless viewer's stand-in for a renderer. An input pin with a memory input
// that takes every sample the channel's output pin pushes, counts it, and, when the server sends
// the synthetic stream, checks that each sample is one of that stream's samples, whole, with its
// key-frame mark, and later than the one before.
//
// Lifetime: reference counted like every pin; the viewer holds the first reference and the
// connected output pin holds another. Threads: Receive runs on the output pin's delivery
// thread; the counters are atomic and may be read from any thread.
#ifndef VELMORA_TOOLS_WATCH_CHECKING_SINK_H_
#define VELMORA_TOOLS_WATCH_CHECKING_SINK_H_

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/com/com_ptr.h"
#include "platform/media/mem_input_pin.h"
#include "platform/media/pin.h"

namespace velmora::tools {

class CheckingSink final : public IPin, public IMemInputPin {
 public:
  // `stream` is 1 (video) or 2 (audio); `synthetic` turns the content checks on.
  static ComPtr<CheckingSink> Create(uint8_t stream, bool synthetic);

  uint64_t samples() const { return samples_; }
  uint64_t bytes() const { return bytes_; }
  uint64_t syncPoints() const { return syncPoints_; }
  uint64_t bad() const { return bad_; }        // not a sample of the stream, or out of order
  uint64_t missed() const { return missed_; }  // numbers skipped between samples received
  uint32_t lastNumber() const { return lastNumber_; }

  // IUnknown: IID_IUnknown and IID_IPin give the pin, IID_IMemInputPin the memory input.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IPin: an input pin that accepts whatever it is offered.
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mediaType) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT QueryId(LPWSTR* id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  // IMemInputPin: no allocator of its own (the output pin brings one); samples never block.
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override;

 private:
  CheckingSink(uint8_t stream, bool synthetic) : stream_(stream), synthetic_(synthetic) {}
  ~CheckingSink() = default;

  std::atomic<LONG> references_{0};
  const uint8_t stream_;
  const bool synthetic_;
  std::mutex connectionLock_;
  ComPtr<IPin> connected_;  // guarded by connectionLock_
  std::atomic<uint64_t> samples_{0};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> syncPoints_{0};
  std::atomic<uint64_t> bad_{0};
  std::atomic<uint64_t> missed_{0};
  std::atomic<uint32_t> lastNumber_{0};  // written by the delivery thread only
};

}  // namespace velmora::tools

#endif  // VELMORA_TOOLS_WATCH_CHECKING_SINK_H_
