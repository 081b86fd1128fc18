// The command line of velmora-cast, the headless broadcaster.
#ifndef VELMORA_TOOLS_CAST_CAST_OPTIONS_H_
#define VELMORA_TOOLS_CAST_CAST_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/impairment.h"

namespace velmora::tools {

struct CastOptions {
  bool synthetic = false;
  std::string filePath;     // a media file to broadcast instead of the synthetic stream
  bool noPlayback = false;  // --file without the silent local renderers (the source paces)
  // --capture: devices and compressors by name or index in their lists ("none": no such
  // stream; empty: the first device, no compressor).
  bool capture = false;
  bool listDevices = false;
  std::string videoDevice;
  std::string audioDevice;
  std::string videoEncoder;
  std::string audioEncoder;
  int quality = -1;      // 0..100; -1: the compressor's own
  int audioFormat = -1;  // index in the audio compressor's formats; -1: its own
  std::string bind = "0.0.0.0";
  int port = 8425;
  int routes = 4;
  int clientsPerRoute = 40;
  uint32_t fps = 25;               // video samples per second
  uint32_t minSampleBytes = 4000;  // video sample sizes, drawn per sample from min..max
  uint32_t maxSampleBytes = 12000;
  uint32_t audioFps = 0;       // audio samples per second; 0: no audio stream
  double durationSeconds = 0;  // 0: until SIGINT or SIGTERM
  bool stats = false;
  std::string dumpPath;  // empty: no dump
  // --impair, with --synthetic: what the channel's socket sends is lost, duplicated, delayed
  // or reordered by the seeded impairment layer.
  bool impaired = false;
  net::ImpairmentConfig impairment;
  uint64_t seed = 1;
};

enum class ParseResult { kRun, kHelp, kError };

// Parses argv[1..]. On kError, *error holds a one-line message naming what is wrong.
ParseResult ParseCastOptions(const std::vector<std::string>& args, CastOptions* options,
                             std::string* error);

// The text of --help.
const char* CastUsage();

}  // namespace velmora::tools

#endif  // VELMORA_TOOLS_CAST_CAST_OPTIONS_H_
