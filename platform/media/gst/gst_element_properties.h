// GstElementProperties: the properties of one GStreamer element (an encoder, a capture source)
// as IElementProperties lists them, for the filters that offer the generic property page. The
// filter implements IElementProperties by forwarding to this helper.
//
// Listed: the element's readable properties of plain types (booleans, integers, numbers, text,
// enumerations as choices, flags as text), in the element's class order, without the object's
// own "name" and "parent". Writable means writable after construction.
//
// Ownership: holds a reference on the element. Threads: any; GObject properties guard
// themselves, and the list of properties of a class never changes.
#ifndef VELMORA_PLATFORM_MEDIA_GST_GST_ELEMENT_PROPERTIES_H_
#define VELMORA_PLATFORM_MEDIA_GST_GST_ELEMENT_PROPERTIES_H_

#include <gst/gst.h>

#include <vector>

#include "platform/com/base_types.h"
#include "platform/com/hresult.h"
#include "platform/media/element_properties.h"

namespace velmora {

class GstElementProperties {
 public:
  // Lists the properties of `element` (a reference is taken; null lists none).
  explicit GstElementProperties(GstElement* element);
  ~GstElementProperties();
  GstElementProperties(const GstElementProperties&) = delete;
  GstElementProperties& operator=(const GstElementProperties&) = delete;

  GstElement* element() const { return element_; }

  // As IElementProperties (element_properties.h).
  HRESULT GetPropertyCount(LONG* count) const;
  HRESULT GetProperty(LONG index, ElementProperty* property) const;
  HRESULT SetProperty(const char* name, const char* value) const;

 private:
  GstElement* element_;              // owned reference, may be null
  std::vector<GParamSpec*> listed_;  // the class's specs, owned by the class
};

// Sets the property `name` of `object` from `value` as SetProperty does, without looking at
// whether it is listed: S_OK, or E_INVALIDARG (unknown, read-only, does not parse, out of range).
HRESULT SetObjectPropertyFromText(GObject* object, const char* name, const char* value);

// Copies the writable properties of `from` whose values differ into `to`, an element of the
// same factory (settings kept on a standing element, applied to a pipeline's new copy).
void CopyElementProperties(GstElement* from, GstElement* to);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_GST_ELEMENT_PROPERTIES_H_
