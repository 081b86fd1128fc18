/*
 * Converts between UTF-8 and UTF-16 into caller buffers of fixed capacity. Utf8ToWide decodes one
 * character at a time with DecodeUtf8, then writes one unit or a surrogate pair. WideToUtf8 joins
 * surrogate pairs and encodes each character in 1 to 4 bytes. Both build a whole character before
 * checking for room, so output stops only between characters and the last slot stays free for the
 * terminator.
 */
#include "platform/media/wide_string.h"

#include <cstdint>

namespace velmora {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Decodes the character at text[*pos] and advances *pos past it; a malformed sequence gives
// U+FFFD and advances one byte, so that decoding resumes at the next possible start.
char32_t DecodeUtf8(std::string_view text, size_t* pos) {
  auto at = [&](size_t i) { return static_cast<uint8_t>(text[*pos + i]); };
  const size_t left = text.size() - *pos;
  const uint8_t lead = at(0);
  size_t length = 0;
  char32_t value = 0;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead < 0x80) {
    ++*pos;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Leads 0x80..0xC1 (continuation bytes and overlong two-byte starts) and 0xF5..0xFF start no
    // character.
    ++*pos;
    return kReplacementCharacter;
  }
  // Example: for E2 82 at the end of the text, left is 2 < 3, so E2 gives U+FFFD; 82 is then read
  // as a lead and gives a second one.
  if (left < length || at(1) < low || at(1) > high) {
    ++*pos;
    return kReplacementCharacter;
  }
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(at(i))) {
      ++*pos;
      return kReplacementCharacter;
    }
    // Example: E2 82 AC starts at 0x02, becomes 0x02 << 6 | 0x02 = 0x82, then 0x82 << 6 | 0x2C =
    // 0x20AC.
    value = value << 6 | (at(i) & 0x3F);
  }
  *pos += length;
  return value;
}

}  // namespace

size_t WideLength(LPCWSTR text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

size_t Utf8ToWide(std::string_view text, WCHAR* dest, size_t capacity) {
  if (capacity == 0) return 0;
  size_t written = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = DecodeUtf8(text, &pos);
    const size_t units = c > 0xFFFF ? 2 : 1;
    // capacity - 1 keeps the last unit for the terminator. A pair that does not fit whole ends the
    // loop: with capacity 4, "ab" and then a four-byte character gives 2 + 2 > 3, so only "ab" is
    // written.
    if (written + units > capacity - 1) break;
    if (units == 1) {
      dest[written++] = static_cast<WCHAR>(c);
    } else {
      // Example: for U+1F3A5, 0x1F3A5 - 0x10000 = 0xF3A5. Its top ten bits 0x3C give D83C, and its
      // low ten bits 0x3A5 give DFA5.
      dest[written++] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
      dest[written++] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  dest[written] = 0;
  return written;
}

size_t WideToUtf8(LPCWSTR text, char* dest, size_t capacity, char replacement) {
  if (capacity == 0) return 0;
  size_t written = 0;
  for (size_t i = 0; text[i] != 0; ++i) {
    char32_t c = text[i];
    bool unconvertible = false;
    // text[i + 1] exists because text[i] is not the terminator; a 0 there fails the low-surrogate
    // test.
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Example: D83C DFA5 gives 0x10000 + 0xF000 + 0x3A5 = 0x1F3A5.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      unconvertible = true;
    }
    char bytes[4];
    size_t length = 0;
    if (unconvertible) {
      bytes[length++] = replacement;
    } else if (c < 0x80) {
      bytes[length++] = static_cast<char>(c);
    } else if (c < 0x800) {
      bytes[length++] = static_cast<char>(0xC0 | c >> 6);
      bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes[length++] = static_cast<char>(0xE0 | c >> 12);
      bytes[length++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes[length++] = static_cast<char>(0xF0 | c >> 18);
      bytes[length++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
      bytes[length++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    if (written + length > capacity - 1) break;
    for (size_t b = 0; b < length; ++b) dest[written++] = bytes[b];
  }
  dest[written] = 0;
  return written;
}

}  // namespace velmora
