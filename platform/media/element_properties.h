// IElementProperties: the settings of a GStreamer-backed filter as a list of named properties,
// so that a generic property page can show and edit them without knowing the filter. A filter
// that offers it also offers ISpecifyPropertyPages with CLSID_ElementPropertiesPage.
//
// Slot order after IUnknown: GetPropertyCount, GetProperty, SetProperty.
// - GetProperty(index, info): the property's description and its current value as text; the
//   strings are task memory that the caller frees (CoTaskMemFree). E_INVALIDARG for an index
//   out of range.
// - SetProperty(name, value): parses the text as the property's type and applies it;
//   E_INVALIDARG for an unknown name, a read-only property or a value that does not parse or
//   is out of range (nothing is changed then).
//
// Threads: the UI thread (a property page); implementations guard their element themselves.
#ifndef VELMORA_PLATFORM_MEDIA_ELEMENT_PROPERTIES_H_
#define VELMORA_PLATFORM_MEDIA_ELEMENT_PROPERTIES_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace velmora {

inline constexpr IID IID_IElementProperties = MakeGuid("4CEC54CF-A3F2-44B5-B6CF-0888DCFF308A");

enum class PropertyKind : int32_t {
  kBoolean = 0,  // value "true" or "false"
  kInteger = 1,  // decimal, within minimum..maximum
  kNumber = 2,   // decimal with a fraction, within minimum..maximum
  kText = 3,
  kChoice = 4,  // one of `choices` (newline-separated nicknames)
};

struct ElementProperty {
  char* name;         // task memory
  char* description;  // task memory: a one-line blurb
  char* value;        // task memory: the current value as text
  char* choices;      // task memory: for kChoice, the allowed values, one per line; else null
  PropertyKind kind;
  BOOL writable;
  double minimum;  // for kInteger and kNumber
  double maximum;
};

// Frees the strings of `property` and nulls them.
void FreeElementProperty(ElementProperty* property);

class IElementProperties : public IUnknown {
 public:
  virtual HRESULT GetPropertyCount(LONG* count) = 0;
  virtual HRESULT GetProperty(LONG index, ElementProperty* property) = 0;
  virtual HRESULT SetProperty(const char* name, const char* value) = 0;

 protected:
  ~IElementProperties() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_ELEMENT_PROPERTIES_H_
