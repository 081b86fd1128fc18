// LeadingInteger: text read as the C library's atoi reads it (leading blanks, an optional sign,
// then decimal digits up to the first other character; no digits give 0), for the port fields
// that the programs convert this way. Unlike atoi it never overflows: a value beyond the range of
// int is clamped to INT_MIN or INT_MAX, which every caller then treats as out of range.
#ifndef VELMORA_PLATFORM_OS_LEADING_INTEGER_H_
#define VELMORA_PLATFORM_OS_LEADING_INTEGER_H_

#include <string_view>

namespace velmora::os {

int LeadingInteger(std::string_view text);

}  // namespace velmora::os

#endif  // VELMORA_PLATFORM_OS_LEADING_INTEGER_H_
