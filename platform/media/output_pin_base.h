// OutputPinBase: an output pin of one of our filters. It connects to a downstream input pin
// with the connection handshake and then delivers samples to it.
//
// The handshake (Connect, under the filter lock, while the filter is stopped):
// 1. Candidate types: the pin's own preferred types (GetMediaType) that match the requested
//    type's non-null GUIDs (all of them when no type is requested); when none matches, the
//    requested type itself if CheckMediaType accepts it.
// 2. For each candidate in turn, ReceiveConnection on the downstream pin; the first it takes
//    is the connection's type.
// 3. The downstream pin's IMemInputPin; its GetAllocatorRequirements (none: zeros), adjusted
//    by DecideBufferSize.
// 4. An allocator of the pin's own (MemoryAllocator), set to those properties and committed,
//    then NotifyAllocator downstream.
// A failure after step 2 disconnects the downstream pin again and leaves both unconnected.
// The allocator stays committed until Disconnect decommits and drops it.
//
// Delivery: a filter's streaming code fills a buffer from GetDeliveryBuffer (or passes on a
// sample it received) and calls Deliver; stream control goes downstream with the Deliver*
// calls. While unconnected they answer VFW_E_NOT_CONNECTED.
//
// Thread safety: as PinBase. Deliver and GetDeliveryBuffer take no lock across the downstream
// call; they hold their own references on what they use, so a Disconnect on the graph thread
// (after Stop) cannot pull it away under them.
#ifndef VELMORA_PLATFORM_MEDIA_OUTPUT_PIN_BASE_H_
#define VELMORA_PLATFORM_MEDIA_OUTPUT_PIN_BASE_H_

#include <mutex>
#include <string_view>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/hresult.h"
#include "platform/media/media_sample.h"
#include "platform/media/mem_allocator.h"
#include "platform/media/mem_input_pin.h"
#include "platform/media/pin_base.h"

namespace velmora {

class OutputPinBase : public PinBase {
 public:
  // IPin, the output side.
  // Connect: E_POINTER, VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED, then the handshake above;
  // VFW_E_NO_ACCEPTABLE_TYPES when there is no candidate, the downstream pin's refusal of the
  // last candidate, VFW_E_NO_TRANSPORT without IMemInputPin, or the allocator's failure.
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) override;
  // E_UNEXPECTED: an output pin is never connected to.
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) override;
  // As PinBase, and the allocator is decommitted and dropped with the downstream memory input.
  HRESULT Disconnect() override;
  // Stream control travels downstream to input pins only: E_UNEXPECTED.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // A free buffer of the pin's allocator with one reference for the caller, waiting for one
  // unless `flags` holds AM_GBF_NOWAIT; the allocator's result, or VFW_E_NOT_CONNECTED.
  HRESULT GetDeliveryBuffer(IMediaSample** sample, DWORD flags);
  // Hands `sample` to the downstream pin's Receive and returns its result.
  HRESULT Deliver(IMediaSample* sample);
  // The downstream pin's EndOfStream, BeginFlush, EndFlush and NewSegment.
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

 protected:
  OutputPinBase(FilterBase* filter, std::string_view name);
  ~OutputPinBase() override;

  // Adjusts the allocator properties asked for downstream (zeros when it has no wishes) for
  // the connection's `type`. The default makes them usable: at least 1 buffer, at least the
  // type's fixed sample size or 1 byte, alignment at least 1, prefix not negative.
  virtual void DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES* properties);

 private:
  // Steps 2-4 of the handshake with one candidate type.
  HRESULT TryConnect(IPin* receivePin, const AM_MEDIA_TYPE* type);
  ComPtr<IPin> ConnectedPin();
  ComPtr<IMemInputPin> MemInput();

  std::mutex deliveryMutex_;
  // Guarded by deliveryMutex_; set by a successful Connect, cleared by Disconnect.
  ComPtr<IMemInputPin> memInput_;
  ComPtr<IMemAllocator> allocator_;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_OUTPUT_PIN_BASE_H_
