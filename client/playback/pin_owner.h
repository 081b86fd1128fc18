// PinOwner: what an OutputPin needs from the filter that owns it (the client's ReceiveChannel),
// so that the pins can be built and tested without the filter.
//
// AddRef, Release and GetState have the signatures of IBaseFilter's, so a filter that derives
// from both IBaseFilter and PinOwner serves both with one override each:
// - AddRef / Release count references on the filter. A pin holds none of its own: every
//   reference on a pin beyond the owner's first one adds one owner reference (output_pin.h).
// - GetState reports the filter state; the timeout is INFINITE when a pin asks. A pin compares
//   the state with State_Stopped only (VFW_S_CANT_CUE while paused is a success).
// - Filter is the filter face handed out by IPin::QueryPinInfo, without a reference added
//   (the pin adds one).
#ifndef VELMORA_CLIENT_PLAYBACK_PIN_OWNER_H_
#define VELMORA_CLIENT_PLAYBACK_PIN_OWNER_H_

#include "platform/com/base_types.h"
#include "platform/com/hresult.h"
#include "platform/media/base_filter.h"
#include "platform/media/media_filter.h"

namespace velmora::client {

class PinOwner {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) = 0;
  virtual IBaseFilter* Filter() = 0;

 protected:
  ~PinOwner() = default;
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_PLAYBACK_PIN_OWNER_H_
