// IKsPropertySet: properties of an object by property set and id. Capture pins offer it so
// that the capture graph builder can ask which stream a pin carries (AMPROPSETID_Pin,
// AMPROPERTY_PIN_CATEGORY: a GUID, PIN_CATEGORY_CAPTURE or PIN_CATEGORY_PREVIEW).
//
// Slot order after IUnknown: Set, Get, QuerySupported.
// - Get stores the property's value in propertyData (propertyDataSize bytes available) and its
//   size in *returned: E_PROP_SET_UNSUPPORTED / E_PROP_ID_UNSUPPORTED for unknown properties,
//   E_UNEXPECTED when the buffer is too small. The instance data is not used by pin properties.
// - Set: E_PROP_ID_UNSUPPORTED for read-only properties such as the pin category.
// - QuerySupported: the KSPROPERTY_SUPPORT_* bits in *typeSupport.
#ifndef VELMORA_PLATFORM_MEDIA_KS_PROPERTY_SET_H_
#define VELMORA_PLATFORM_MEDIA_KS_PROPERTY_SET_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace velmora {

inline constexpr IID IID_IKsPropertySet = MakeGuid("31EFAC30-515C-11D0-A9AA-00AA0061BE93");

// The property set of pins, and its one property: the pin's category (a GUID).
inline constexpr GUID AMPROPSETID_Pin = MakeGuid("9B00F101-1567-11D1-B3F1-00AA003761C5");
inline constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;

// Pin categories of capture filters.
inline constexpr GUID PIN_CATEGORY_CAPTURE = MakeGuid("FB6C4281-0353-11D1-905F-0000C0CC16BA");
inline constexpr GUID PIN_CATEGORY_PREVIEW = MakeGuid("FB6C4282-0353-11D1-905F-0000C0CC16BA");

// Bits of QuerySupported.
inline constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
inline constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;

// Results for properties an object does not have (the platform's values).
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = static_cast<HRESULT>(0x80070492);
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490);

class IKsPropertySet : public IUnknown {
 public:
  virtual HRESULT Set(const GUID& propertySet, DWORD propertyId, void* instanceData,
                      DWORD instanceDataSize, void* propertyData, DWORD propertyDataSize) = 0;
  virtual HRESULT Get(const GUID& propertySet, DWORD propertyId, void* instanceData,
                      DWORD instanceDataSize, void* propertyData, DWORD propertyDataSize,
                      DWORD* returned) = 0;
  virtual HRESULT QuerySupported(const GUID& propertySet, DWORD propertyId, DWORD* typeSupport) = 0;

 protected:
  ~IKsPropertySet() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_KS_PROPERTY_SET_H_
