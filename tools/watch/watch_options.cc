/*
 * Reads velmora-watch's arguments one at a time into a WatchOptions whose defaults stay unless
 * overwritten. There are two flags, one positional server HOST[:PORT], and three options that take
 * the next argument as their value. The first error returns kError with a message. -h or --help
 * returns kHelp as soon as it is reached, so only an error in an earlier argument wins over it.
 */
#include "tools/watch/watch_options.h"

#include <algorithm>

#include "tools/common/impairment_option.h"
#include "tools/common/option_values.h"

namespace velmora::tools {
namespace {

// Passes the bounds straight to ParseDecimal; only --duration uses it.
bool ParseDouble(const std::string& text, double lo, double hi, double* value) {
  return ParseDecimal(text, lo, hi, value);
}

// ParseWholeNumber works in int64_t, so `hi` is clamped to INT64_MAX before the call, and the
// lower bound 0 rejects negative text. For the port, `hi` is 65535 and stays as it is.
bool ParseUnsigned(const std::string& text, uint64_t hi, uint64_t* value) {
  int64_t parsed = 0;
  if (!ParseWholeNumber(text, 0, static_cast<int64_t>(std::min<uint64_t>(hi, INT64_MAX)),
                        &parsed)) {
    return false;
  }
  *value = static_cast<uint64_t>(parsed);
  return true;
}

}  // namespace

const char* WatchUsage() {
  return "usage: velmora-watch HOST[:PORT] [--duration SECONDS] [--dump FILE] [--quiet]\n"
         "                    [--decode]\n"
         "Joins a Velmora server without a window, relays for its route like any viewer,\n"
         "buffers 5 seconds and then takes every sample it plays; samples of velmora-cast's\n"
         "synthetic stream are checked whole.\n"
         "  HOST[:PORT]        the server's name or address, and its port (default 8425)\n"
         "  --duration SECONDS stop after this long (default: until interrupted)\n"
         "  --dump FILE        one line per sample played: V|A index tick flags length crc32\n"
         "  --quiet            print only the last line and errors\n"
         "  --decode           decode what is played, as the client program does, without\n"
         "                     showing it; count pictures and audio buffers\n"
         "  --impair LIST      impair what this viewer sends, e.g.\n"
         "                     drop=0.1,dup=0.05,reorder=0.05,delay=0-30,seed=7\n"
         "Exit codes: 0 done, 1 no server or no stream, 2 bad command line,\n"
         "3 a sample arrived damaged or out of order.\n";
}

ParseResult ParseWatchOptions(const std::vector<std::string>& args, WatchOptions* options,
                              std::string* error) {
  auto fail = [&](const std::string& message) {
    *error = message;
    return ParseResult::kError;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return ParseResult::kHelp;
    if (arg == "--quiet") {
      options->quiet = true;
      continue;
    }
    if (arg == "--decode") {
      options->decode = true;
      continue;
    }
    // Any argument not starting with "--" is the server, even a single-dash word. It splits at the
    // last colon, so "relay:9000" gives host "relay" and port 9000, and ":80" fails as having no
    // host. Port 0 is refused by the check below.
    if (arg.rfind("--", 0) != 0) {
      // The server: HOST or HOST:PORT.
      if (!options->host.empty()) return fail("only one server may be given");
      const size_t colon = arg.rfind(':');
      options->host = arg.substr(0, colon);
      if (colon != std::string::npos) {
        uint64_t port = 0;
        if (!ParseUnsigned(arg.substr(colon + 1), 65535, &port) || port == 0) {
          return fail("the port in '" + arg + "' must be 1..65535");
        }
        options->port = static_cast<int>(port);
      }
      if (options->host.empty()) return fail("no host in '" + arg + "'");
      continue;
    }
    // The value is taken with ++i, so it is never read as the server or as a flag, even if it
    // starts with "--". For example, "--dump --quiet" writes to a file named "--quiet".
    const bool takesValue = arg == "--duration" || arg == "--dump" || arg == "--impair";
    if (!takesValue) return fail("unknown option '" + arg + "' (see --help)");
    if (i + 1 == args.size()) return fail("option " + arg + " needs a value");
    const std::string& value = args[++i];
    if (arg == "--duration") {
      // The lower bound 1e-3 means the value 0, which the struct uses for "until interrupted",
      // cannot be given here.
      if (!ParseDouble(value, 1e-3, 1e7, &options->durationSeconds)) {
        return fail("--duration must be a positive number of seconds");
      }
    } else if (arg == "--dump") {
      if (value.empty()) return fail("--dump needs a file name");
      options->dumpPath = value;
    } else if (arg == "--impair") {
      // The parser fills both the impairment settings and the seed. `impaired` is set only after
      // it succeeds, which is what makes Run swap in the impaired sockets.
      if (!ParseImpairmentOption(value, &options->impairment, &options->seed)) {
        return fail(kImpairmentOptionError);
      }
      options->impaired = true;
    }
  }
  // The server is checked only after every argument has been read, so it may come anywhere on the
  // line.
  if (options->host.empty()) return fail("no server given (see --help)");
  return ParseResult::kRun;
}

}  // namespace velmora::tools
