// IMediaControl: running, pausing and stopping a whole filter graph.
//
// Slot order after IUnknown: Run, Pause, Stop, GetState, StopWhenReady.
// - Run, Pause and Stop change the state of every filter of the graph, renderers first and
//   sources last, so that no filter receives samples in a state that cannot take them. Run
//   from Stopped passes through Paused. Run after Pause continues the stream where it paused.
// - GetState reports the graph's state (a FILTER_STATE value in *state).
// - StopWhenReady: pauses, then stops.
#ifndef VELMORA_PLATFORM_MEDIA_MEDIA_CONTROL_H_
#define VELMORA_PLATFORM_MEDIA_MEDIA_CONTROL_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace velmora {

inline constexpr IID IID_IMediaControl = MakeGuid("56A868B1-0AD4-11CE-B03A-0020AF0BA770");

// The platform's state values as a LONG (FILTER_STATE's values).
using OAFilterState = LONG;

class IMediaControl : public IUnknown {
 public:
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG timeoutMs, OAFilterState* state) = 0;
  virtual HRESULT StopWhenReady() = 0;

 protected:
  ~IMediaControl() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_MEDIA_CONTROL_H_
