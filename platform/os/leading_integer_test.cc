/*
 * Checks LeadingInteger against a table of texts. The table covers blanks and signs, trailing
 * characters, texts without digits and leading zeros. It also has values at and beyond the limits
 * of int, which must clamp instead of overflowing.
 */
#include "platform/os/leading_integer.h"

#include <gtest/gtest.h>

#include <climits>

namespace velmora::os {
namespace {

TEST(LeadingIntegerTest, ReadsAsAtoiDoesWithoutOverflow) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"8425", 8425},
      {"  8425", 8425},
      {"\t+12", 12},
      {"-7", -7},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"+", 0},
      {"- 5", 0},
      {"99999", 99999},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999", INT_MIN},
      {"999999999999999999999", INT_MAX},
      {"0008425x", 8425},
  };
  for (const auto& c : cases) {
    // The text is printed in quotes so that an empty or blank case can be seen in a failure
    // message.
    EXPECT_EQ(LeadingInteger(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace velmora::os
