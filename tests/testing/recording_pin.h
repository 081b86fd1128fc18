// RecordingPin: the input pin of a stand-in renderer for end-to-end tests. A client's output
// pin connects to it and pushes every sample it plays; the pin asks the test what each sample
// is (its number in the stream, and whether its bytes and marks are those that were sent),
// keeps that record in arrival order, and lets the test wait for a condition on the records.
//
// It keeps no reference on the pin that connects to it, so a client's filter and its pins are
// freed when the test lets them go, whatever the order. Operations of an input pin that the
// output pin does not use answer E_NOTIMPL.
//
// Thread safety: Receive runs on the output pin's delivery thread and calls the identifier
// there; the records are guarded by mutex_, and the test's thread may read or wait at any time.
#ifndef VELMORA_TESTS_TESTING_RECORDING_PIN_H_
#define VELMORA_TESTS_TESTING_RECORDING_PIN_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/media/mem_input_pin.h"
#include "platform/media/pin.h"

namespace velmora::testing {

// What a test learned from one sample that reached the pin.
struct PlayedSample {
  uint32_t number = 0;  // its number in its stream; 0 when it is no sample that was sent
  bool intact = false;  // its bytes, length and sync mark are those of that sample
};

// Tells what a sample is from its bytes and its sync-point mark. Called on the delivery thread.
using SampleIdentifier =
    std::function<PlayedSample(std::span<const uint8_t> bytes, bool syncPoint)>;

class RecordingPin final : public IPin, public IMemInputPin {
 public:
  // A pin with its first reference; null when memory runs out.
  static ComPtr<RecordingPin> Create(SampleIdentifier identify);

  RecordingPin(const RecordingPin&) = delete;
  RecordingPin& operator=(const RecordingPin&) = delete;

  // The records so far, in the order the samples arrived.
  std::vector<PlayedSample> samples();
  // Waits until `done` holds for the records; false when `patience` of real time passed first.
  // `done` is called with the records' lock held, so it must be quick and must not call back.
  bool WaitUntil(const std::function<bool(const std::vector<PlayedSample>&)>& done,
                 std::chrono::milliseconds patience);

  // IUnknown: IID_IUnknown and IID_IPin give the pin, IID_IMemInputPin its memory input.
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
  // IMemInputPin: no allocator and no requirements of its own; Receive never blocks.
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override;

 private:
  explicit RecordingPin(SampleIdentifier identify) : identify_(std::move(identify)) {}
  ~RecordingPin() = default;

  std::atomic<ULONG> references_{0};
  const SampleIdentifier identify_;
  std::mutex mutex_;
  std::condition_variable received_;   // notified after each record is added
  std::vector<PlayedSample> samples_;  // guarded by mutex_
};

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_TESTING_RECORDING_PIN_H_
