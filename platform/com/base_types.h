// The platform's integer type names, as the object model and the media interfaces use them.
//
// The sizes are those of the platform the system was first written for: LONG and ULONG are 32
// bits (a C++ `long` is 64 bits here, so it is never used for these), BOOL is a 32-bit integer
// where 0 is false and anything else true. TRUE and FALSE are not defined: other libraries
// (GLib) define them as macros; use 1 and 0.
#ifndef VELMORA_PLATFORM_COM_BASE_TYPES_H_
#define VELMORA_PLATFORM_COM_BASE_TYPES_H_

#include <cstdint>

namespace velmora {

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using LONGLONG = int64_t;

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COM_BASE_TYPES_H_
