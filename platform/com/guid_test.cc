/*
 * Checks that MakeGuid and ParseGuid produce the same value as a GUID written by its parts, in
 * both compile-time and runtime use. It checks that only the 36-character form and its braced
 * 38-character form are accepted, and that a rejected text leaves the output untouched. It also
 * checks that GuidToString output parses back to the same GUID and has the braced upper-case form.
 */
#include "platform/com/guid.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/com/unknown.h"

namespace velmora {
namespace {

// The reference value, written as an aggregate so that it does not depend on the parser under
// test.
constexpr GUID kVideo = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

TEST(GuidTest, MakeGuidMatchesTheParts) {
  // static_assert runs MakeGuid at compile time. The lower-case line shows that hex case does not
  // change the value.
  static_assert(MakeGuid("73646976-0000-0010-8000-00AA00389B71") == kVideo);
  static_assert(MakeGuid("{73646976-0000-0010-8000-00aa00389b71}") == kVideo);
  static_assert(!(MakeGuid("73646976-0000-0010-8000-00AA00389B72") == kVideo));
  // The text "00000000-0000-0000-C000-000000000046" puts 0xC0 in Data4[0] and 0x46 in Data4[7];
  // every other part is zero.
  EXPECT_EQ(IID_IUnknown, (GUID{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}));
}

TEST(GuidTest, ParseAcceptsOnlyTheCanonicalForms) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Each rejected text fails at a different check. "{}" fails the length check. Text with no
  // separators has length 36 but fails the first ReadDash at position 8. "80000-" reads "80" and
  // "00", then finds '0' where the dash after two Data4 bytes must be. A leading '-' fails
  // HexValue.
  const Case cases[] = {
      {"73646976-0000-0010-8000-00AA00389B71", true},
      {"{73646976-0000-0010-8000-00AA00389B71}", true},
      {"{73646976-0000-0010-8000-00aa00389b71}", true},
      {"", false},
      {"{}", false},
      {"73646976-0000-0010-8000-00AA00389B7", false},     // one digit short
      {"73646976-0000-0010-8000-00AA00389B711", false},   // one digit long
      {"{73646976-0000-0010-8000-00AA00389B71", false},   // no closing brace
      {"(73646976-0000-0010-8000-00AA00389B71)", false},  // wrong brackets
      {"73646976+0000-0010-8000-00AA00389B71", false},    // wrong separator
      {"7364697600000010800000AA00389B71____", false},    // no separators
      {"73646976-0000-0010-80000-0AA00389B71", false},    // separator moved
      {"7364697G-0000-0010-8000-00AA00389B71", false},    // not hex
      {"-3646976-0000-0010-8000-00AA00389B71", false},
  };
  for (const Case& c : cases) {
    // Non-zero and different from kVideo, so a failed parse that wrote anything would show up as a
    // change.
    GUID guid = {1, 2, 3, {4}};
    const GUID before = guid;
    EXPECT_EQ(ParseGuid(c.text, &guid), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(guid, kVideo) << c.text;
    } else {
      EXPECT_EQ(guid, before) << c.text;
    }
  }
}

TEST(GuidTest, TextRoundTrip) {
  const GUID guids[] = {GUID_NULL, kVideo, IID_IUnknown,
                        GUID{0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}}};
  for (const GUID& guid : guids) {
    std::string text = GuidToString(guid);
    // 36 characters of digits and dashes plus the two braces.
    EXPECT_EQ(text.size(), 38u);
    GUID parsed = {};
    ASSERT_TRUE(ParseGuid(text, &parsed)) << text;
    EXPECT_EQ(parsed, guid);
  }
  EXPECT_EQ(GuidToString(kVideo), "{73646976-0000-0010-8000-00AA00389B71}");
  std::ostringstream stream;
  stream << IID_IUnknown;
  EXPECT_EQ(stream.str(), "{00000000-0000-0000-C000-000000000046}");
}

}  // namespace
}  // namespace velmora
