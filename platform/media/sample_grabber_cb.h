// ISampleGrabberCB: the callback that a sample grabber calls for every sample passing through
// it, on the grabber's streaming thread.
//
// Slot order after IUnknown: SampleCB, BufferCB. Which one the grabber calls is chosen by
// ISampleGrabber::SetCallback (mode 0: SampleCB with the sample itself, mode 1: BufferCB with
// its bytes). The sample and the buffer are only lent for the call; a callback that keeps the
// sample AddRefs it. Sample times are in seconds.
#ifndef VELMORA_PLATFORM_MEDIA_SAMPLE_GRABBER_CB_H_
#define VELMORA_PLATFORM_MEDIA_SAMPLE_GRABBER_CB_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/media_sample.h"

namespace velmora {

inline constexpr IID IID_ISampleGrabberCB = MakeGuid("0579154A-2B53-4994-B0D0-E773148EFF85");

class ISampleGrabberCB : public IUnknown {
 public:
  virtual HRESULT SampleCB(double sampleTime, IMediaSample* sample) = 0;
  virtual HRESULT BufferCB(double sampleTime, BYTE* buffer, LONG bufferLength) = 0;

 protected:
  ~ISampleGrabberCB() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_SAMPLE_GRABBER_CB_H_
