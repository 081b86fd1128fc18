// Text of the media interfaces: UTF-16 strings (filter and pin names, pin identifiers), and
// their conversion to and from the system's narrow text, which is UTF-8 here.
//
// A WCHAR string is terminated by a 0 unit. Fixed name fields (FILTER_INFO, PIN_INFO) hold 128
// units, terminator included; strings handed out by an interface (IPin::QueryId,
// IBaseFilter::QueryVendorInfo) come from CoTaskMemAlloc and the receiver frees them.
#ifndef VELMORA_PLATFORM_MEDIA_WIDE_STRING_H_
#define VELMORA_PLATFORM_MEDIA_WIDE_STRING_H_

#include <cstddef>
#include <string_view>

namespace velmora {

using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;

// The number of units before the terminator of `text`, which must not be null.
size_t WideLength(LPCWSTR text);

// Converts the UTF-8 `text` into dest[0..capacity), always terminated when capacity is above 0.
// Bytes that are not valid UTF-8 become U+FFFD. When the result does not fit, it is cut at a
// character boundary (a surrogate pair is never split). Returns the units written before the
// terminator.
size_t Utf8ToWide(std::string_view text, WCHAR* dest, size_t capacity);

// Converts the terminated UTF-16 `text` into dest[0..capacity), always terminated when capacity
// is above 0. A unit that is no character (an unpaired surrogate) becomes `replacement`. When
// the result does not fit, it is cut at a character boundary. Returns the bytes written before
// the terminator.
size_t WideToUtf8(LPCWSTR text, char* dest, size_t capacity, char replacement);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_WIDE_STRING_H_
