// FakeDownstreamPin: a test double of a downstream filter's input pin, with its IPin and
// IMemInputPin faces, for tests of output pins: it accepts or refuses the connection, states
// allocator requirements (or has none), and records every sample it receives.
//
// It keeps no reference on the pin that connects to it (a real one would, until Disconnect),
// so tests need no teardown order. Samples are recorded as copies of their bytes and marks;
// with holdSamples it also keeps a reference on each until ReleaseHeldSamples, which holds the
// sender's buffers downstream as a slow renderer would. Operations of an input pin that the
// tests do not use answer E_NOTIMPL.
//
// Thread safety: Receive comes on the sender's delivery thread; one mutex guards what it
// records, and the observers may be called from any thread.
#ifndef VELMORA_CLIENT_PLAYBACK_TESTING_FAKE_DOWNSTREAM_PIN_H_
#define VELMORA_CLIENT_PLAYBACK_TESTING_FAKE_DOWNSTREAM_PIN_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/media/media_sample.h"
#include "platform/media/media_type.h"
#include "platform/media/mem_input_pin.h"
#include "platform/media/pin.h"

namespace velmora::client {

class FakeDownstreamPin final : public IPin, public IMemInputPin {
 public:
  struct Options {
    HRESULT receiveConnectionResult = S_OK;
    bool offersMemInput = true;   // whether QueryInterface gives IMemInputPin
    bool hasRequirements = true;  // else GetAllocatorRequirements fails with E_NOTIMPL
    ALLOCATOR_PROPERTIES requirements = {1, 4096, 1, 0};
    bool holdSamples = false;
  };

  // What Receive saw of one sample.
  struct ReceivedSample {
    std::vector<uint8_t> data;  // the actual data length's bytes
    LONG size;
    bool syncPoint;
    bool preroll;
    bool discontinuity;
    HRESULT timeResult;       // of GetTime
    HRESULT mediaTimeResult;  // of GetMediaTime
    uintptr_t address;        // of the buffer
  };

  static ComPtr<FakeDownstreamPin> Create(const Options& options);

  FakeDownstreamPin(const FakeDownstreamPin&) = delete;
  FakeDownstreamPin& operator=(const FakeDownstreamPin&) = delete;

  // Waits until at least `count` samples were received; false if that takes longer than a
  // working sender on a loaded machine ever needs (so a broken one fails instead of hanging).
  bool WaitForSamples(size_t count);
  std::vector<ReceivedSample> samples();
  // Drops the references kept with holdSamples, letting their buffers go back.
  void ReleaseHeldSamples();

  int receiveConnectionCalls();
  IPin* lastConnector();                   // not counted
  const AM_MEDIA_TYPE* lastOfferedType();  // the pointer given, not a copy
  int notifyAllocatorCalls();
  int disconnectCalls();
  ULONG references() const { return count_; }

  // IUnknown: IID_IUnknown and IID_IPin give the IPin face, IID_IMemInputPin the other.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IPin.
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

  // IMemInputPin.
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override;

 private:
  explicit FakeDownstreamPin(const Options& options) : options_(options) {}
  ~FakeDownstreamPin() = default;

  const Options options_;
  std::atomic<ULONG> count_{0};
  std::mutex mutex_;
  std::condition_variable received_;  // signalled by every Receive
  // Guarded by mutex_.
  std::vector<ReceivedSample> samples_;
  std::vector<ComPtr<IMediaSample>> held_;
  int receiveConnectionCalls_ = 0;
  IPin* lastConnector_ = nullptr;
  const AM_MEDIA_TYPE* lastOfferedType_ = nullptr;
  int notifyAllocatorCalls_ = 0;
  int disconnectCalls_ = 0;
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_PLAYBACK_TESTING_FAKE_DOWNSTREAM_PIN_H_
