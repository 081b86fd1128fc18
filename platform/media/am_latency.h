// IAMLatency: how far behind real time a filter's output is.
//
// Slot order after IUnknown: GetLatency, in REFERENCE_TIME units.
#ifndef VELMORA_PLATFORM_MEDIA_AM_LATENCY_H_
#define VELMORA_PLATFORM_MEDIA_AM_LATENCY_H_

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/reference_time.h"

namespace velmora {

inline constexpr IID IID_IAMLatency = MakeGuid("62EA93BA-EC62-11D2-B770-00C04FB6BD3D");

class IAMLatency : public IUnknown {
 public:
  virtual HRESULT GetLatency(REFERENCE_TIME* latency) = 0;

 protected:
  ~IAMLatency() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_AM_LATENCY_H_
