// The command line of velmora-watch, the headless viewer.
#ifndef VELMORA_TOOLS_WATCH_WATCH_OPTIONS_H_
#define VELMORA_TOOLS_WATCH_WATCH_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/impairment.h"
#include "tools/cast/cast_options.h"

namespace velmora::tools {

struct WatchOptions {
  std::string host;  // a name or a dotted address
  int port = 8425;
  double durationSeconds = 0;  // 0: until SIGINT or SIGTERM
  std::string dumpPath;        // empty: no dump
  bool quiet = false;          // only the final line and errors
  bool decode = false;         // render through a graph with the real decoders
  bool impaired = false;       // whether --impair was given
  net::ImpairmentConfig impairment;
  uint64_t seed = 1;
};

// Parses argv[1..]. On kError, *error holds a one-line message naming what is wrong.
ParseResult ParseWatchOptions(const std::vector<std::string>& args, WatchOptions* options,
                              std::string* error);

const char* WatchUsage();

}  // namespace velmora::tools

#endif  // VELMORA_TOOLS_WATCH_WATCH_OPTIONS_H_
