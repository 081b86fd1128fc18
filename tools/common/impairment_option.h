// The --impair option of the headless tools: the seeded impairment of what a tool sends, given
// as "drop=0.1,dup=0.05,reorder=0.02,delay=0-30,seed=7" (any of the items, in any order).
#ifndef VELMORA_TOOLS_COMMON_IMPAIRMENT_OPTION_H_
#define VELMORA_TOOLS_COMMON_IMPAIRMENT_OPTION_H_

#include <cstdint>
#include <string>

#include "platform/net/impairment.h"

namespace velmora::tools {

// What --impair says when its value is wrong.
inline constexpr const char* kImpairmentOptionError =
    "--impair wants drop=P,dup=P,reorder=P,delay=MIN-MAX,seed=N";

// Parses the option's value into *config and *seed (items not given are left as they are).
// False for an empty list, an unknown item, a rate outside 0..1 or a delay range that is not
// MIN-MAX with MIN <= MAX <= 60000 ms.
bool ParseImpairmentOption(const std::string& text, net::ImpairmentConfig* config, uint64_t* seed);

}  // namespace velmora::tools

#endif  // VELMORA_TOOLS_COMMON_IMPAIRMENT_OPTION_H_
