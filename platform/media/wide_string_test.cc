/*
 * Checks both conversions from tables. Each row gives the input, the buffer capacity and the
 * expected text. Each buffer is prefilled with '#', so a missing or misplaced terminator shows up
 * as stray '#' in the comparison.
 */
#include "platform/media/wide_string.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(WideStringTest, Utf8ToWideConvertsAndCutsAtCharacters) {
  struct Case {
    const char* name;
    std::string text;
    size_t capacity;
    std::u16string expected;
  };
  // Each byte the decoder rejects gives its own U+FFFD as decoding resumes one byte on.
  // "\xED\xA0\x80" gives three because ED accepts only 80..9F next. F4 90 80 80 gives four because
  // F4 accepts only 80..8F next.
  const Case cases[] = {
      {"ascii", "Velmora Client", 128, u"Velmora Client"},
      {"two and three bytes", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", 128, u"\u00E9t\u00E9 \u20AC"},
      {"four bytes become a pair", "a\xF0\x9F\x8E\xA5", 128, u"a\U0001F3A5"},
      {"cut to fit", "abcdef", 4, u"abc"},
      {"a pair is never split", "ab\xF0\x9F\x8E\xA5", 4, u"ab"},
      {"stray continuation", "a\x80z", 128, u"a\uFFFDz"},
      {"overlong form", "\xC0\xAF", 128, u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", 128, u"\uFFFD\uFFFD\uFFFD"},
      {"cut short at the end", "a\xE2\x82", 128, u"a\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 128, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"empty", "", 1, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string buffer(c.capacity, u'#');
    size_t written = Utf8ToWide(c.text, buffer.data(), c.capacity);
    EXPECT_EQ(written, c.expected.size());
    // The comparison reads up to the first 0 unit, so it also checks where the terminator was
    // written.
    EXPECT_EQ(std::u16string(buffer.data()), c.expected);
    EXPECT_EQ(WideLength(buffer.data()), c.expected.size());
  }
  // With capacity 0, not even a terminator may be written.
  WCHAR untouched = u'#';
  EXPECT_EQ(Utf8ToWide("abc", &untouched, 0), 0u);
  EXPECT_EQ(untouched, u'#');
}

TEST(WideStringTest, WideToUtf8ConvertsAndReplacesUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::u16string text;
    size_t capacity;
    std::string expected;
  };
  const Case cases[] = {
      {"ascii", u"Velmora Client OutPinV", 128, "Velmora Client OutPinV"},
      {"two and three bytes", u"\u00E9\u20AC", 128, "\xC3\xA9\xE2\x82\xAC"},
      {"pair", u"\U0001F3A5", 128, "\xF0\x9F\x8E\xA5"},
      {"lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", 128, "a b"},
      {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), 128, " "},
      {"cut to fit", u"abcdef", 4, "abc"},
      {"a character is never split", u"ab\u20AC", 4, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer(c.capacity, '#');
    // ' ' is the replacement, so each unpaired surrogate becomes a space in the expected text.
    size_t written = WideToUtf8(c.text.c_str(), buffer.data(), c.capacity, ' ');
    EXPECT_EQ(written, c.expected.size());
    EXPECT_EQ(std::string(buffer.c_str()), c.expected);
  }
}

}  // namespace
}  // namespace velmora
