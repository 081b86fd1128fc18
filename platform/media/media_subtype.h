// Subtypes of AM_MEDIA_TYPE in the platform's common pattern: a 32-bit code followed by
// -0000-0010-8000-00AA00389B71. For video the code is a FOURCC (the four characters in memory
// order, so 'H264' is 0x34363248), for audio a WAVE format tag (1 for PCM, 0x00FF for raw AAC).
// The two major types follow the same pattern ('vids', 'auds').
#ifndef VELMORA_PLATFORM_MEDIA_MEDIA_SUBTYPE_H_
#define VELMORA_PLATFORM_MEDIA_MEDIA_SUBTYPE_H_

#include <cstdint>

#include "platform/com/guid.h"

namespace velmora {

// The FOURCC of four characters, first character in the low byte.
constexpr uint32_t MakeFourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// The subtype whose first part is `code` (a FOURCC or a WAVE format tag).
constexpr GUID MediaSubtypeFromCode(uint32_t code) {
  return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

constexpr GUID MediaSubtypeFromFourcc(uint32_t fourcc) { return MediaSubtypeFromCode(fourcc); }

constexpr GUID MediaSubtypeFromWaveFormatTag(uint16_t tag) { return MediaSubtypeFromCode(tag); }

// Whether `subtype` follows the pattern; if so, stores its code (FOURCC or format tag) in *code
// when `code` is not null.
constexpr bool MediaSubtypeCode(const GUID& subtype, uint32_t* code) {
  if (!(MediaSubtypeFromCode(subtype.Data1) == subtype)) return false;
  if (code != nullptr) *code = subtype.Data1;
  return true;
}

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_MEDIA_SUBTYPE_H_
