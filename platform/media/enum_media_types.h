// IEnumMediaTypes: walks the media types a pin prefers.
//
// Slot order after IUnknown: Next, Skip, Reset, Clone, with the rules of IEnumPins
// (enum_pins.h). Each type Next hands out is a task-memory AM_MEDIA_TYPE with its own format
// block; the caller frees it with DeleteMediaType.
#ifndef VELMORA_PLATFORM_MEDIA_ENUM_MEDIA_TYPES_H_
#define VELMORA_PLATFORM_MEDIA_ENUM_MEDIA_TYPES_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/media_type.h"

namespace velmora {

inline constexpr IID IID_IEnumMediaTypes = MakeGuid("89C31040-846B-11CE-97D3-00AA0055595A");

class IEnumMediaTypes : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** copy) = 0;

 protected:
  ~IEnumMediaTypes() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_ENUM_MEDIA_TYPES_H_
