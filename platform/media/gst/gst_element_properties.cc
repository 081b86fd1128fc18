/*
 * Exposes a GStreamer element's GObject properties as text for a property page, and writes text
 * back into them. The constructor filters the class's param specs into a fixed list once.
 * GetProperty then reads one spec's current value into a GValue and renders it as text with
 * ValueText. It also classifies the kind and range and copies every string into task memory.
 * SetProperty accepts only listed names and hands off to SetObjectPropertyFromText, which parses,
 * validates and sets the value. CopyElementProperties uses the same listable-and-writable filter
 * to carry settings between two elements of one type.
 */
#include "platform/media/gst/gst_element_properties.h"

#include <cstring>
#include <string>

#include "platform/com/task_memory.h"

namespace velmora {
namespace {

// These GTypes are reported as kInteger and get a numeric range from Range.
bool IsInteger(GType type) {
  return type == G_TYPE_INT || type == G_TYPE_UINT || type == G_TYPE_INT64 ||
         type == G_TYPE_UINT64 || type == G_TYPE_LONG || type == G_TYPE_ULONG ||
         type == G_TYPE_CHAR || type == G_TYPE_UCHAR;
}

bool IsListable(const GParamSpec* spec) {
  // A property that cannot be read has no value to show, so it is never listed.
  if ((spec->flags & G_PARAM_READABLE) == 0) return false;
  if (std::strcmp(spec->name, "name") == 0 || std::strcmp(spec->name, "parent") == 0) {
    return false;
  }
  const GType type = G_PARAM_SPEC_VALUE_TYPE(spec);
  // Only types that ValueText renders and SetObjectPropertyFromText parses are kept; boxed, object
  // and pointer properties are left out.
  return type == G_TYPE_BOOLEAN || IsInteger(type) || type == G_TYPE_FLOAT ||
         type == G_TYPE_DOUBLE || type == G_TYPE_STRING || G_TYPE_IS_ENUM(type) ||
         G_TYPE_IS_FLAGS(type);
}

bool IsWritable(const GParamSpec* spec) {
  // A construct-only property can be set only while the object is being created, so it counts as
  // read-only here.
  return (spec->flags & G_PARAM_WRITABLE) != 0 && (spec->flags & G_PARAM_CONSTRUCT_ONLY) == 0;
}

// Copies the text with its terminator into CoTaskMemAlloc memory, which FreeElementProperty
// releases. The result is null when allocation fails, and GetProperty checks for that.
char* TaskString(const std::string& text) {
  auto* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The limits of a numeric spec, as doubles.
void Range(const GParamSpec* spec, double* minimum, double* maximum) {
  *minimum = 0;
  *maximum = 0;
// The first spec type that matches sets both limits and returns. Specs of any other type, such as
// boolean, string or enum, keep 0 and 0.
#define VELMORA_RANGE(TYPE, CAST)                        \
  if (G_IS_PARAM_SPEC_##TYPE(spec)) {                    \
    *minimum = CAST(spec)->minimum;                      \
    *maximum = static_cast<double>(CAST(spec)->maximum); \
    return;                                              \
  }
  VELMORA_RANGE(INT, G_PARAM_SPEC_INT)
  VELMORA_RANGE(UINT, G_PARAM_SPEC_UINT)
  VELMORA_RANGE(INT64, G_PARAM_SPEC_INT64)
  VELMORA_RANGE(UINT64, G_PARAM_SPEC_UINT64)
  VELMORA_RANGE(LONG, G_PARAM_SPEC_LONG)
  VELMORA_RANGE(ULONG, G_PARAM_SPEC_ULONG)
  VELMORA_RANGE(CHAR, G_PARAM_SPEC_CHAR)
  VELMORA_RANGE(UCHAR, G_PARAM_SPEC_UCHAR)
  VELMORA_RANGE(FLOAT, G_PARAM_SPEC_FLOAT)
  VELMORA_RANGE(DOUBLE, G_PARAM_SPEC_DOUBLE)
#undef VELMORA_RANGE
}

// Strings are returned as they are, with a null string shown as empty. Booleans become "true" or
// "false", the only words the setter accepts. Enums become their nick, for example "smpte", or the
// plain number if the value has no entry. Everything else, flags included, goes through
// gst_value_serialize.
std::string ValueText(const GValue* value) {
  const GType type = G_VALUE_TYPE(value);
  if (type == G_TYPE_STRING) {
    const char* text = g_value_get_string(value);
    return text != nullptr ? text : "";
  }
  if (type == G_TYPE_BOOLEAN) return g_value_get_boolean(value) ? "true" : "false";
  if (G_TYPE_IS_ENUM(type)) {
    GEnumClass* enums = static_cast<GEnumClass*>(g_type_class_ref(type));
    const GEnumValue* found = g_enum_get_value(enums, g_value_get_enum(value));
    std::string text =
        found != nullptr ? found->value_nick : std::to_string(g_value_get_enum(value));
    g_type_class_unref(enums);
    return text;
  }
  gchar* text = gst_value_serialize(value);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

// Joins every nick of the enum in class order with '\n' between them and no trailing newline. The
// class reference is taken only for the loop.
std::string Choices(GType type) {
  std::string choices;
  GEnumClass* enums = static_cast<GEnumClass*>(g_type_class_ref(type));
  for (guint i = 0; i < enums->n_values; ++i) {
    if (!choices.empty()) choices += '\n';
    choices += enums->values[i].value_nick;
  }
  g_type_class_unref(enums);
  return choices;
}

}  // namespace

// The element reference is held for the object's lifetime. The array from
// g_object_class_list_properties is freed, but the specs it points to belong to the class, so
// listed_ keeps raw pointers.
GstElementProperties::GstElementProperties(GstElement* element)
    : element_(element != nullptr ? GST_ELEMENT(gst_object_ref(element)) : nullptr) {
  if (element_ == nullptr) return;
  guint count = 0;
  GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(element_), &count);
  for (guint i = 0; i < count; ++i) {
    if (IsListable(specs[i])) listed_.push_back(specs[i]);
  }
  g_free(specs);
}

GstElementProperties::~GstElementProperties() {
  if (element_ != nullptr) gst_object_unref(element_);
}

HRESULT GstElementProperties::GetPropertyCount(LONG* count) const {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<LONG>(listed_.size());
  return S_OK;
}

HRESULT GstElementProperties::GetProperty(LONG index, ElementProperty* property) const {
  if (property == nullptr) return E_POINTER;
  *property = {};
  if (index < 0 || static_cast<size_t>(index) >= listed_.size()) return E_INVALIDARG;
  const GParamSpec* spec = listed_[static_cast<size_t>(index)];
  const GType type = G_PARAM_SPEC_VALUE_TYPE(spec);
  GValue value = G_VALUE_INIT;
  // g_object_get_property needs a GValue already initialised to the spec's value type.
  g_value_init(&value, type);
  g_object_get_property(G_OBJECT(element_), spec->name, &value);
  const char* blurb = g_param_spec_get_blurb(const_cast<GParamSpec*>(spec));
  property->name = TaskString(spec->name);
  property->description = TaskString(blurb != nullptr ? blurb : "");
  property->value = TaskString(ValueText(&value));
  // Released only after ValueText has copied the value out, since unsetting frees a string or
  // other contents held by the GValue.
  g_value_unset(&value);
  if (type == G_TYPE_BOOLEAN) {
    property->kind = PropertyKind::kBoolean;
  } else if (IsInteger(type)) {
    property->kind = PropertyKind::kInteger;
  } else if (type == G_TYPE_FLOAT || type == G_TYPE_DOUBLE) {
    property->kind = PropertyKind::kNumber;
  } else if (G_TYPE_IS_ENUM(type)) {
    property->kind = PropertyKind::kChoice;
    property->choices = TaskString(Choices(type));
  } else {
    property->kind = PropertyKind::kText;
  }
  // Non-numeric kinds end up with the range 0 to 0.
  Range(spec, &property->minimum, &property->maximum);
  property->writable = IsWritable(spec) ? 1 : 0;
  // choices is allocated only for kChoice, so its null is a failure only for that kind. Any failed
  // copy frees the copies that succeeded.
  if (property->name == nullptr || property->description == nullptr || property->value == nullptr ||
      (property->kind == PropertyKind::kChoice && property->choices == nullptr)) {
    FreeElementProperty(property);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT GstElementProperties::SetProperty(const char* name, const char* value) const {
  if (name == nullptr || value == nullptr) return E_POINTER;
  // Only listed names get through, so "name" is refused here even though the object can write it.
  for (const GParamSpec* spec : listed_) {
    if (std::strcmp(spec->name, name) == 0) {
      return SetObjectPropertyFromText(G_OBJECT(element_), name, value);
    }
  }
  return E_INVALIDARG;
}

HRESULT SetObjectPropertyFromText(GObject* object, const char* name, const char* value) {
  if (object == nullptr || name == nullptr || value == nullptr) return E_INVALIDARG;
  // Looks the name up in the class itself, not in any listed set.
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
  if (spec == nullptr || !IsWritable(spec)) return E_INVALIDARG;
  const GType type = G_PARAM_SPEC_VALUE_TYPE(spec);
  GValue parsed = G_VALUE_INIT;
  g_value_init(&parsed, type);
  bool ok = true;
  if (type == G_TYPE_STRING) {
    g_value_set_string(&parsed, value);
  } else if (type == G_TYPE_BOOLEAN) {
    // Only the two words the page writes: GStreamer's parser would also take "yes" or "1".
    ok = std::strcmp(value, "true") == 0 || std::strcmp(value, "false") == 0;
    g_value_set_boolean(&parsed, std::strcmp(value, "true") == 0);
  } else {
    // Empty text is refused before parsing. Otherwise the text is parsed according to the type,
    // for example an enum nick such as "snow" or an integer such as "25".
    ok = *value != '\0' && gst_value_deserialize(&parsed, value);
  }
  // A value outside the property's limits is refused, not clamped.
  if (ok && g_param_value_validate(spec, &parsed)) ok = false;
  if (ok) g_object_set_property(object, name, &parsed);
  g_value_unset(&parsed);
  return ok ? S_OK : E_INVALIDARG;
}

void CopyElementProperties(GstElement* from, GstElement* to) {
  // Elements of different GTypes may have different property sets, so nothing is copied between
  // them.
  if (from == nullptr || to == nullptr || G_OBJECT_TYPE(from) != G_OBJECT_TYPE(to)) return;
  guint count = 0;
  GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(from), &count);
  for (guint i = 0; i < count; ++i) {
    GParamSpec* spec = specs[i];
    // This uses the same filter as the listing, so "name" and "parent" are never copied and each
    // element keeps its own name.
    if (!IsListable(spec) || !IsWritable(spec)) continue;
    GValue source = G_VALUE_INIT;
    GValue target = G_VALUE_INIT;
    g_value_init(&source, G_PARAM_SPEC_VALUE_TYPE(spec));
    g_value_init(&target, G_PARAM_SPEC_VALUE_TYPE(spec));
    g_object_get_property(G_OBJECT(from), spec->name, &source);
    g_object_get_property(G_OBJECT(to), spec->name, &target);
    // Only values that differ are written, so properties already equal in `to` are not set again.
    if (g_param_values_cmp(spec, &source, &target) != 0) {
      g_object_set_property(G_OBJECT(to), spec->name, &source);
    }
    g_value_unset(&source);
    g_value_unset(&target);
  }
  g_free(specs);
}

}  // namespace velmora
