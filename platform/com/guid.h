// GUID: the 16-byte identifier of interfaces (IID), classes (CLSID), media types and formats.
//
// The layout is the platform's: a 32-bit, two 16-bit parts and 8 bytes, the integers in host
// (little-endian) order. Values are written from their usual text, checked at compile time:
//   inline constexpr IID IID_IFoo = MakeGuid("{56A8689A-0AD4-11CE-B03A-0020AF0BA770}");
// or from their parts as an aggregate: GUID{0x56A8689A, 0x0AD4, 0x11CE, {0xB0, 0x3A, ...}}.
#ifndef VELMORA_PLATFORM_COM_GUID_H_
#define VELMORA_PLATFORM_COM_GUID_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace velmora {

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;

inline constexpr GUID GUID_NULL = {};

namespace guid_internal {

constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `text[*pos]` into *value and advances *pos.
constexpr bool ReadHex(std::string_view text, size_t* pos, int digits, uint32_t* value) {
  if (text.size() - *pos < static_cast<size_t>(digits)) return false;
  uint32_t result = 0;
  for (int i = 0; i < digits; ++i) {
    int v = HexValue(text[*pos + i]);
    if (v < 0) return false;
    result = result << 4 | static_cast<uint32_t>(v);
  }
  *pos += digits;
  *value = result;
  return true;
}

constexpr bool ReadDash(std::string_view text, size_t* pos) {
  if (*pos >= text.size() || text[*pos] != '-') return false;
  ++*pos;
  return true;
}

// Not constexpr on purpose: MakeGuid calls it for malformed text, which stops the compilation.
inline void MalformedGuidText() {}

}  // namespace guid_internal

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without the surrounding braces, hex
// digits in either case. Returns false and leaves *out unchanged for anything else.
constexpr bool ParseGuid(std::string_view text, GUID* out) {
  using namespace guid_internal;
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  size_t pos = 0;
  uint32_t data1 = 0, data2 = 0, data3 = 0, value = 0;
  GUID guid = {};
  if (!ReadHex(text, &pos, 8, &data1) || !ReadDash(text, &pos)) return false;
  if (!ReadHex(text, &pos, 4, &data2) || !ReadDash(text, &pos)) return false;
  if (!ReadHex(text, &pos, 4, &data3) || !ReadDash(text, &pos)) return false;
  for (int i = 0; i < 8; ++i) {
    if (i == 2 && !ReadDash(text, &pos)) return false;
    if (!ReadHex(text, &pos, 2, &value)) return false;
    guid.Data4[i] = static_cast<uint8_t>(value);
  }
  guid.Data1 = data1;
  guid.Data2 = static_cast<uint16_t>(data2);
  guid.Data3 = static_cast<uint16_t>(data3);
  *out = guid;
  return true;
}

// A GUID from its text, for constants; malformed text is a compile-time error.
consteval GUID MakeGuid(std::string_view text) {
  GUID guid = {};
  if (!ParseGuid(text, &guid)) guid_internal::MalformedGuidText();
  return guid;
}

// "{73646976-0000-0010-8000-00AA00389B71}": braces, upper-case hex.
std::string GuidToString(const GUID& guid);

// Writes GuidToString(guid); lets tests print GUIDs in their failure messages.
std::ostream& operator<<(std::ostream& stream, const GUID& guid);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COM_GUID_H_
