// InputPinBase: an input pin of one of our filters. It takes connections from upstream output
// pins (ReceiveConnection), receives their samples through IMemInputPin and hands each one to
// the derived pin's OnReceive while the filter is paused or running.
//
// The pin has no allocator of its own and no buffer wishes: the upstream pin brings its own
// allocator (OutputPinBase does) and tells it through NotifyAllocator, which is kept until
// Disconnect. Flushing (BeginFlush to EndFlush) refuses samples.
//
// Faces: IPin and IMemInputPin on one object, counted on the filter (PinBase).
// Thread safety: as PinBase. Receive runs on the upstream filter's streaming thread and takes
// neither the filter lock nor any lock across OnReceive.
#ifndef VELMORA_PLATFORM_MEDIA_INPUT_PIN_BASE_H_
#define VELMORA_PLATFORM_MEDIA_INPUT_PIN_BASE_H_

#include <atomic>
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

class InputPinBase : public PinBase, public IMemInputPin {
 public:
  // IUnknown, both faces: IID_IUnknown and IID_IPin give the IPin face, IID_IMemInputPin the
  // other; all counted on the filter.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IPin, the input side.
  // Connect: E_UNEXPECTED (an input pin is connected to, never connects).
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) override;
  // ReceiveConnection: E_POINTER, VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED,
  // VFW_E_INVALID_DIRECTION when `connector` is not an output pin, VFW_E_TYPE_NOT_ACCEPTED
  // when CheckMediaType refuses the type; else the connection is stored (E_OUTOFMEMORY).
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) override;
  // As PinBase, and the notified allocator is dropped.
  HRESULT Disconnect() override;
  // Stream control from upstream. The base answers S_OK; BeginFlush and EndFlush switch the
  // refusal of samples on and off. A pass-through pin overrides them to forward downstream,
  // calling these first.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IMemInputPin.
  // GetAllocator: VFW_E_NO_ALLOCATOR (the upstream pin uses its own).
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  // NotifyAllocator: keeps the allocator with a reference; E_POINTER for null.
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  // GetAllocatorRequirements: E_NOTIMPL (no wishes).
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  // Receive: E_POINTER for null, VFW_E_WRONG_STATE while the filter is stopped, S_FALSE while
  // flushing (the sample is dropped); else OnReceive's result.
  HRESULT Receive(IMediaSample* sample) override;
  // Receive for each sample in turn, stopping at the first that is not S_OK; *processed counts
  // the samples taken.
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  // S_OK: OnReceive may pass the sample on downstream, where it may wait for a buffer.
  HRESULT ReceiveCanBlock() override;

 protected:
  InputPinBase(FilterBase* filter, std::string_view name);
  ~InputPinBase() override;

  // One sample for the derived pin, on the streaming thread, lent for the call (AddRef to keep
  // it). S_OK to go on; a failure tells upstream to stop sending.
  virtual HRESULT OnReceive(IMediaSample* sample) = 0;

 private:
  std::atomic<bool> flushing_{false};
  std::mutex allocatorMutex_;
  ComPtr<IMemAllocator> allocator_;  // guarded by allocatorMutex_
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_INPUT_PIN_BASE_H_
