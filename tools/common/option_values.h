// Values on the command lines of the headless tools: whole numbers and decimals within a range,
// taken only when the whole text is the number.
#ifndef VELMORA_TOOLS_COMMON_OPTION_VALUES_H_
#define VELMORA_TOOLS_COMMON_OPTION_VALUES_H_

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace velmora::tools {

// A decimal whole number in lo..hi and nothing else.
inline bool ParseWholeNumber(const std::string& text, int64_t lo, int64_t hi, int64_t* value) {
  int64_t parsed = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, parsed);
  if (ec != std::errc() || at != end || parsed < lo || parsed > hi) return false;
  *value = parsed;
  return true;
}

// A decimal number (with a fraction or an exponent if wanted) in lo..hi and nothing else.
inline bool ParseDecimal(const std::string& text, double lo, double hi, double* value) {
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(parsed >= lo) || !(parsed <= hi)) {
    return false;
  }
  *value = parsed;
  return true;
}

}  // namespace velmora::tools

#endif  // VELMORA_TOOLS_COMMON_OPTION_VALUES_H_
