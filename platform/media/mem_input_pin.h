// IMemInputPin: the face of an input pin through which the upstream pin hands it samples.
//
// Slot order after IUnknown: GetAllocator, NotifyAllocator, GetAllocatorRequirements, Receive,
// ReceiveMultiple, ReceiveCanBlock.
// - GetAllocatorRequirements: the buffers the pin would like (count, size, alignment, prefix);
//   a pin without wishes fails with E_NOTIMPL and the upstream pin chooses.
// - NotifyAllocator tells the pin which allocator the samples will come from. An upstream pin
//   that keeps its own allocator need not call it.
// - Receive takes one sample. The pin AddRefs it if it keeps it beyond the call. A failure
//   refuses the sample (the stream is stopping, or the pin is flushing).
#ifndef VELMORA_PLATFORM_MEDIA_MEM_INPUT_PIN_H_
#define VELMORA_PLATFORM_MEDIA_MEM_INPUT_PIN_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/media_sample.h"
#include "platform/media/mem_allocator.h"

namespace velmora {

inline constexpr IID IID_IMemInputPin = MakeGuid("56A8689D-0AD4-11CE-B03A-0020AF0BA770");

class IMemInputPin : public IUnknown {
 public:
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) = 0;
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  virtual HRESULT ReceiveCanBlock() = 0;

 protected:
  ~IMemInputPin() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_MEM_INPUT_PIN_H_
