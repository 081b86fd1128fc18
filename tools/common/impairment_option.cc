/*
 * Parses the --impair value, a comma-separated list of key=value items, into a working copy of the
 * config and seed. Each item is checked against its own range, and the copies are written back
 * only once every item has parsed, so a failing list leaves the caller's values untouched. Later
 * items override earlier ones with the same key.
 */
#include "tools/common/impairment_option.h"

#include <sstream>

#include "tools/common/option_values.h"

namespace velmora::tools {
namespace {

bool ParseMilliseconds(const std::string& text, uint32_t* value) {
  int64_t parsed = 0;
  // Accepts 0 to 60000 inclusive; anything else, or any text beyond the digits, fails.
  if (!ParseWholeNumber(text, 0, 60000, &parsed)) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

}  // namespace

bool ParseImpairmentOption(const std::string& text, net::ImpairmentConfig* config, uint64_t* seed) {
  net::ImpairmentConfig parsed = *config;
  uint64_t parsedSeed = *seed;
  std::stringstream items(text);
  std::string item;
  bool any = false;
  // An empty item such as the middle of "a,,b" has no '=' and fails; a single trailing comma
  // produces no further item and is accepted.
  while (std::getline(items, item, ',')) {
    const size_t equals = item.find('=');
    if (equals == std::string::npos) return false;
    // The split is at the first '=', so a value holding another '=' reaches the number parser and
    // fails there.
    const std::string key = item.substr(0, equals), value = item.substr(equals + 1);
    if (key == "drop") {
      if (!ParseDecimal(value, 0, 1, &parsed.dropRate)) return false;
    } else if (key == "dup") {
      if (!ParseDecimal(value, 0, 1, &parsed.duplicateRate)) return false;
    } else if (key == "reorder") {
      if (!ParseDecimal(value, 0, 1, &parsed.reorderRate)) return false;
    } else if (key == "delay") {
      // "5-30" gives lo 5 and hi 30; a leading '-' as in "-5-30" leaves an empty MIN, which fails
      // to parse.
      const size_t dash = value.find('-');
      uint32_t lo = 0, hi = 0;
      if (dash == std::string::npos || !ParseMilliseconds(value.substr(0, dash), &lo) ||
          !ParseMilliseconds(value.substr(dash + 1), &hi) || hi < lo) {
        return false;
      }
      parsed.minDelayMs = lo;
      parsed.maxDelayMs = hi;
    } else if (key == "seed") {
      int64_t number = 0;
      // The range starts at 0 so "-1" fails; INT64_MAX caps the seed below the full uint64_t
      // range.
      if (!ParseWholeNumber(value, 0, INT64_MAX, &number)) return false;
      parsedSeed = static_cast<uint64_t>(number);
    } else {
      return false;
    }
    any = true;
  }
  // An empty text yields no items at all and is refused here.
  if (!any) return false;
  *config = parsed;
  *seed = parsedSeed;
  return true;
}

}  // namespace velmora::tools
