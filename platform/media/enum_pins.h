// IEnumPins: walks the pins of a filter.
//
// Slot order after IUnknown: Next, Skip, Reset, Clone. The enumerators' common rules:
// - Next(count, items, fetched) stores up to `count` items, each with a reference the caller
//   releases, and their number in *fetched; S_OK when all `count` came, S_FALSE when fewer.
//   `fetched` may be null only when `count` is 1.
// - Skip passes over `count` items: S_OK, or S_FALSE when fewer were left.
// - Reset returns to the first item. Clone makes a new enumerator at the same position, with
//   one reference for the caller.
#ifndef VELMORA_PLATFORM_MEDIA_ENUM_PINS_H_
#define VELMORA_PLATFORM_MEDIA_ENUM_PINS_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace velmora {

class IPin;

inline constexpr IID IID_IEnumPins = MakeGuid("56A86892-0AD4-11CE-B03A-0020AF0BA770");

class IEnumPins : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** copy) = 0;

 protected:
  ~IEnumPins() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_ENUM_PINS_H_
