// Media type comparisons that pins use to decide what they accept.
//
// A partial type is a template in which a null GUID (major type, subtype or format type) means
// "any": a type with only the major type set stands for every stream of that major type. This
// is how a sample grabber's restriction and a graph's connect request are given.
#ifndef VELMORA_PLATFORM_MEDIA_MEDIA_TYPE_MATCH_H_
#define VELMORA_PLATFORM_MEDIA_MEDIA_TYPE_MATCH_H_

#include "platform/media/media_type.h"

namespace velmora {

// True when every non-null GUID of `partial` equals the same GUID of `type`. The other fields
// and the format block are not compared.
bool MatchesPartialMediaType(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE& partial);

// True when both types have the same major type, subtype, format type and format block bytes.
bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_MEDIA_TYPE_MATCH_H_
