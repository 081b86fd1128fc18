/*
 * Turns velmora-cast's arguments into a CastOptions in two stages: a loop that sets each flag and
 * range-checks each valued option as it comes, then checks across options (one source at most,
 * device and encoder options only with --capture, --impair only with --synthetic, --no-playback
 * only with --file). A repeated option overwrites the earlier value. Every refusal goes through
 * one helper that stores a one-line message, and fields set before a refusal stay set. CastUsage
 * holds the matching --help text.
 */
#include "tools/cast/cast_options.h"

#include "tools/common/impairment_option.h"
#include "tools/common/option_values.h"

namespace velmora::tools {
namespace {

// The bounds are passed as given; the messages below quote them as the accepted range (e.g. --port
// 1..65535), and the tests refuse 0 and 65536.
bool ParseNumber(const std::string& text, int64_t lo, int64_t hi, int64_t* value) {
  return ParseWholeNumber(text, lo, hi, value);
}

// Seconds above 0, at most about four months.
bool ParseSeconds(const std::string& text, double* value) {
  // The lower bound of 1e-9 refuses 0 and negatives, so the default 0 (run until interrupted)
  // comes only from leaving --duration out; 1e7 seconds is about 116 days.
  return ParseDecimal(text, 1e-9, 1e7, value);
}

}  // namespace

const char* CastUsage() {
  return "usage: velmora-cast --synthetic [options]\n"
         "       velmora-cast --file PATH [options]\n"
         "       velmora-cast --capture [capture options] [options]\n"
         "       velmora-cast --list-devices\n"
         "Broadcasts to Velmora viewers, without a window.\n"
         "  --synthetic                 send generated samples\n"
         "  --file PATH                 play a media file in real time and send its streams\n"
         "                              (the options --fps, --sample-bytes, --audio-fps and\n"
         "                              --dump apply to the synthetic stream only)\n"
         "  --no-playback               with --file: leave out the local (silent) decoding\n"
         "                              and presenting; the file is still sent in real time\n"
         "  --capture                   broadcast capture devices (camera, microphone; the\n"
         "                              \"Test Pattern\" and \"Test Tone\" always exist)\n"
         "  --list-devices              list devices, compressors and audio formats, and exit\n"
         "  --video-device NAME|INDEX   the video device (default: the first; none: no video)\n"
         "  --audio-device NAME|INDEX   the audio device (default: the first; none: no audio)\n"
         "  --video-encoder NAME|INDEX  compress the video (default: sent as captured)\n"
         "  --quality 0-100             the video compressor's quality\n"
         "  --audio-encoder NAME|INDEX  compress the audio (default: sent as captured)\n"
         "  --audio-format INDEX        one of the audio compressor's formats (--list-devices)\n"
         "  --bind ADDR                 address to listen on (default 0.0.0.0)\n"
         "  --port N                    UDP port (default 8425)\n"
         "  --routes N                  number of routes, 1..10 (default 4)\n"
         "  --clients-per-route N       clients per route, 1..100 (default 40)\n"
         "  --fps N                     video samples per second, 1..1000 (default 25)\n"
         "  --sample-bytes N|MIN-MAX    video sample size in bytes (default 4000-12000)\n"
         "  --audio-fps N               also send an audio stream of N samples per second\n"
         "  --duration SECONDS          stop after this long (default: until interrupted)\n"
         "  --stats                     print one line of figures a second\n"
         "  --dump FILE                 write one line per sample added:\n"
         "                              V|A index tick flags length crc32\n"
         "  --impair LIST               with --synthetic: impair what the broadcaster sends,\n"
         "                              e.g. drop=0.01,dup=0.01,reorder=0.01,delay=0-30,seed=7\n";
}

ParseResult ParseCastOptions(const std::vector<std::string>& args, CastOptions* options,
                             std::string* error) {
  // Stores the message and yields kError, so each check below ends in a single return.
  auto fail = [&](const std::string& message) {
    *error = message;
    return ParseResult::kError;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help wins at once: arguments after it are never read, so '--help --colour' still gives
    // kHelp, while those before it have already been applied.
    if (arg == "--help" || arg == "-h") return ParseResult::kHelp;
    if (arg == "--synthetic") {
      options->synthetic = true;
      continue;
    }
    if (arg == "--capture") {
      options->capture = true;
      continue;
    }
    if (arg == "--list-devices") {
      options->listDevices = true;
      continue;
    }
    if (arg == "--no-playback") {
      options->noPlayback = true;
      continue;
    }
    if (arg == "--stats") {
      options->stats = true;
      continue;
    }
    // Every option that takes a value must be listed here as well as handled below; one left out
    // here is refused as unknown.
    const bool takesValue =
        arg == "--bind" || arg == "--port" || arg == "--routes" || arg == "--clients-per-route" ||
        arg == "--fps" || arg == "--sample-bytes" || arg == "--audio-fps" || arg == "--duration" ||
        arg == "--dump" || arg == "--file" || arg == "--video-device" || arg == "--audio-device" ||
        arg == "--video-encoder" || arg == "--audio-encoder" || arg == "--quality" ||
        arg == "--audio-format" || arg == "--impair";
    if (!takesValue) return fail("unknown option '" + arg + "' (see --help)");
    // A valued option as the last argument is refused; otherwise the next argument is taken as its
    // value even when it starts with '--', so '--bind --stats' sets bind to '--stats'.
    if (i + 1 == args.size()) return fail("option " + arg + " needs a value");
    const std::string& value = args[++i];
    int64_t number = 0;
    if (arg == "--bind") {
      // Not checked here; Run in main.cc refuses a bind that is not an IPv4 address.
      options->bind = value;
    } else if (arg == "--port") {
      if (!ParseNumber(value, 1, 65535, &number)) return fail("--port must be 1..65535");
      options->port = static_cast<int>(number);
    } else if (arg == "--routes") {
      if (!ParseNumber(value, 1, 10, &number)) return fail("--routes must be 1..10");
      options->routes = static_cast<int>(number);
    } else if (arg == "--clients-per-route") {
      if (!ParseNumber(value, 1, 100, &number)) return fail("--clients-per-route must be 1..100");
      options->clientsPerRoute = static_cast<int>(number);
    } else if (arg == "--fps") {
      if (!ParseNumber(value, 1, 1000, &number)) return fail("--fps must be 1..1000");
      options->fps = static_cast<uint32_t>(number);
    } else if (arg == "--audio-fps") {
      if (!ParseNumber(value, 1, 1000, &number)) return fail("--audio-fps must be 1..1000");
      options->audioFps = static_cast<uint32_t>(number);
    } else if (arg == "--sample-bytes") {
      // Sizes above the largest sample are allowed: such samples are dropped and counted.
      const size_t dash = value.find('-');
      int64_t lo = 0, hi = 0;
      // A single N sets both ends, because (hi = lo, true) copies lo and keeps the chain true. For
      // MIN-MAX the text is split at the first dash and MAX is parsed with MIN as its lower bound:
      // '200-9000' gives 200 and 9000, '500-100' fails on MAX, '5-' fails on the empty MAX; 1 <<
      // 24 is 16777216.
      const bool ok = dash == std::string::npos
                          ? ParseNumber(value, 1, 1 << 24, &lo) && (hi = lo, true)
                          : ParseNumber(value.substr(0, dash), 1, 1 << 24, &lo) &&
                                ParseNumber(value.substr(dash + 1), lo, 1 << 24, &hi);
      if (!ok) return fail("--sample-bytes must be N or MIN-MAX with 1 <= MIN <= MAX <= 16777216");
      options->minSampleBytes = static_cast<uint32_t>(lo);
      options->maxSampleBytes = static_cast<uint32_t>(hi);
    } else if (arg == "--duration") {
      if (!ParseSeconds(value, &options->durationSeconds)) {
        return fail("--duration must be a positive number of seconds");
      }
    } else if (arg == "--file") {
      if (value.empty()) return fail("--file needs a path");
      // The path travels to the graph as at most 259 characters.
      if (value.size() > 259) return fail("--file path is longer than 259 characters");
      options->filePath = value;
    } else if (arg == "--video-device" || arg == "--audio-device" || arg == "--video-encoder" ||
               arg == "--audio-encoder") {
      if (value.empty()) return fail("option " + arg + " needs a name or an index");
      // Binds a reference to the field the option names; only these four options reach this
      // branch, so the last arm is --audio-encoder. The value is kept as text, so an index such as
      // '0' stays the string '0'.
      std::string& target = arg == "--video-device"    ? options->videoDevice
                            : arg == "--audio-device"  ? options->audioDevice
                            : arg == "--video-encoder" ? options->videoEncoder
                                                       : options->audioEncoder;
      target = value;
    } else if (arg == "--quality") {
      if (!ParseNumber(value, 0, 100, &number)) return fail("--quality must be 0..100");
      options->quality = static_cast<int>(number);
    } else if (arg == "--audio-format") {
      // A floor of 0 keeps any given value apart from the default -1, which the cross check below
      // reads as not given.
      if (!ParseNumber(value, 0, 1000, &number)) return fail("--audio-format must be an index");
      options->audioFormat = static_cast<int>(number);
    } else if (arg == "--dump") {
      if (value.empty()) return fail("--dump needs a file name");
      options->dumpPath = value;
    } else if (arg == "--impair") {
      // The whole list goes to the impairment parser, which fills the config and the seed; a
      // second --impair parses into the same fields again.
      if (!ParseImpairmentOption(value, &options->impairment, &options->seed)) {
        return fail(kImpairmentOptionError);
      }
      options->impaired = true;
    }
  }
  // --file counts as a source when its path is non-empty, which the loop ensures once --file has
  // been seen.
  const int sources = (options->synthetic ? 1 : 0) + (options->filePath.empty() ? 0 : 1) +
                      (options->capture ? 1 : 0);
  // --list-devices must come without a source; other options such as --port are not refused
  // alongside it.
  if (options->listDevices)
    return sources == 0 ? ParseResult::kRun : fail("--list-devices goes alone");
  if (sources > 1) return fail("--synthetic, --file and --capture exclude each other");
  // quality and audioFormat count as given when not negative, which works because their defaults
  // are -1 and the loop refuses negatives.
  const bool captureOptions = !options->videoDevice.empty() || !options->audioDevice.empty() ||
                              !options->videoEncoder.empty() || !options->audioEncoder.empty() ||
                              options->quality >= 0 || options->audioFormat >= 0;
  if (captureOptions && !options->capture)
    return fail("device and encoder options go with --capture");
  // The order of these checks picks the message: '--file a.mp4 --capture' is refused as two
  // sources before any pairing rule, and '--port 8425' alone passes every pairing rule and fails
  // only on the missing source.
  if (options->impaired && !options->synthetic) return fail("--impair goes with --synthetic");
  if (options->noPlayback && options->filePath.empty()) {
    return fail("--no-playback goes with --file");
  }
  if (sources == 0)
    return fail("no source given: use --synthetic, --file PATH or --capture (see --help)");
  return ParseResult::kRun;
}

}  // namespace velmora::tools
