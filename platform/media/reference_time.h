// REFERENCE_TIME: media times in units of 100 nanoseconds (10,000,000 to the second), signed.
#ifndef VELMORA_PLATFORM_MEDIA_REFERENCE_TIME_H_
#define VELMORA_PLATFORM_MEDIA_REFERENCE_TIME_H_

#include <cstdint>

namespace velmora {

using REFERENCE_TIME = int64_t;

inline constexpr REFERENCE_TIME kReferenceTimePerSecond = 10'000'000;
inline constexpr REFERENCE_TIME kReferenceTimePerMillisecond = 10'000;

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_REFERENCE_TIME_H_
