// IAMPushSource: offered by the output pins of a live source, which push samples as they come
// instead of being pulled; tells the graph how the source's samples relate to its clock.
//
// Slot order after IAMLatency: GetPushSourceFlags, SetPushSourceFlags, SetStreamOffset,
// GetStreamOffset, GetMaxStreamOffset, SetMaxStreamOffset. Offsets are in REFERENCE_TIME units.
#ifndef VELMORA_PLATFORM_MEDIA_AM_PUSH_SOURCE_H_
#define VELMORA_PLATFORM_MEDIA_AM_PUSH_SOURCE_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/media/am_latency.h"
#include "platform/media/reference_time.h"

namespace velmora {

inline constexpr IID IID_IAMPushSource = MakeGuid("F185FE76-E64E-11D2-B76E-00C04FB6BD3D");

// Push source flag: the source manages its rate itself; the graph adds no clock adjustment.
inline constexpr ULONG AM_PUSHSOURCECAPS_INTERNAL_RM = 1;

class IAMPushSource : public IAMLatency {
 public:
  virtual HRESULT GetPushSourceFlags(ULONG* flags) = 0;
  virtual HRESULT SetPushSourceFlags(ULONG flags) = 0;
  virtual HRESULT SetStreamOffset(REFERENCE_TIME offset) = 0;
  virtual HRESULT GetStreamOffset(REFERENCE_TIME* offset) = 0;
  virtual HRESULT GetMaxStreamOffset(REFERENCE_TIME* maxOffset) = 0;
  virtual HRESULT SetMaxStreamOffset(REFERENCE_TIME maxOffset) = 0;

 protected:
  ~IAMPushSource() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_AM_PUSH_SOURCE_H_
