/*
 * Compares media types two ways. A partial match lets each null GUID of the template accept any
 * value. An exact match compares the three GUIDs, the format length and the format bytes.
 */
#include "platform/media/media_type_match.h"

#include <cstring>

namespace velmora {
namespace {

bool MatchesOrAny(const GUID& value, const GUID& wanted) {
  return wanted == GUID_NULL || value == wanted;
}

}  // namespace

bool MatchesPartialMediaType(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE& partial) {
  return MatchesOrAny(type.majortype, partial.majortype) &&
         MatchesOrAny(type.subtype, partial.subtype) &&
         MatchesOrAny(type.formattype, partial.formattype);
}

bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype ||
      a.cbFormat != b.cbFormat) {
    return false;
  }
  // Equal zero lengths need no block, so null format pointers still count as equal here.
  if (a.cbFormat == 0) return true;
  // A block announced but missing never equals anything.
  if (a.pbFormat == nullptr || b.pbFormat == nullptr) return false;
  return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

}  // namespace velmora
