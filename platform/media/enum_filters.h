// IEnumFilters: walks the filters of a graph (IFilterGraph::EnumFilters).
//
// Slot order after IUnknown: Next, Skip, Reset, Clone, with the rules of IEnumPins
// (enum_pins.h).
#ifndef VELMORA_PLATFORM_MEDIA_ENUM_FILTERS_H_
#define VELMORA_PLATFORM_MEDIA_ENUM_FILTERS_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace velmora {

class IBaseFilter;

inline constexpr IID IID_IEnumFilters = MakeGuid("56A86893-0AD4-11CE-B03A-0020AF0BA770");

class IEnumFilters : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** copy) = 0;

 protected:
  ~IEnumFilters() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_ENUM_FILTERS_H_
