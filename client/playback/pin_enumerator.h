// PinEnumerator: the IEnumPins that the client's source filter hands out, over its video pin
// and its audio pin (either may be absent), always video first.
//
// Lifetime: reference counted. Every reference on the enumerator holds one reference on each
// pin it has: AddRef adds one to each pin before counting, Release drops one from each pin
// before counting down, and the enumerator is freed at 0. Create hands out the first
// reference. So the pins, and through them the filter, live as long as the enumerator.
//
// Thread safety: the count is atomic; the position is used by one thread at a time, as every
// enumerator is.
#ifndef VELMORA_CLIENT_PLAYBACK_PIN_ENUMERATOR_H_
#define VELMORA_CLIENT_PLAYBACK_PIN_ENUMERATOR_H_

#include <atomic>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/hresult.h"
#include "platform/media/enum_pins.h"
#include "platform/media/pin.h"

namespace velmora::client {

class PinEnumerator final : public IEnumPins {
 public:
  // A new enumerator over `videoPin` and `audioPin` (either may be null) with `position` pins
  // already handed out (0 to 2), holding its first reference. Null when memory runs out.
  static ComPtr<PinEnumerator> Create(IPin* videoPin, IPin* audioPin, int position = 0);

  PinEnumerator(const PinEnumerator&) = delete;
  PinEnumerator& operator=(const PinEnumerator&) = delete;

  // IUnknown: IID_IUnknown and IID_IEnumPins.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IEnumPins. Next: E_POINTER without an output array; E_INVALIDARG for a count of 0, or above
  // 1 without `fetched`. It hands out the pins after the position, video before audio, each
  // with a reference added; S_FALSE when fewer than `count` came. Skip moves the position on,
  // stopping at the number of pins (then S_FALSE). Clone: E_POINTER, E_OUTOFMEMORY.
  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumPins** copy) override;

 private:
  PinEnumerator(IPin* videoPin, IPin* audioPin, int position);
  ~PinEnumerator() = default;

  int PinCount() const;

  std::atomic<LONG> count_{0};
  IPin* const videoPin_;  // counted through the enumerator's own references, or null
  IPin* const audioPin_;  // likewise
  int position_;          // pins handed out so far, 0 to 2
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_PLAYBACK_PIN_ENUMERATOR_H_
