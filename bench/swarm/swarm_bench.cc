// swarm_bench: one server and N viewers on this machine, the relay design side by side with
// plain unicast. For each N and loss rate it runs the same synthetic stream twice, each time to
// the same N viewers: once from velmora-cast (10 routes of 100; each route's head relays to the
// rest) and once from a unicast server that sends every viewer its own copy. Most viewers are
// simulated in this process (viewer_swarm.h); a few are real velmora-watch processes. Every
// sender, the servers included, loses datagrams at the given rate through the seeded
// impairment layer, so each hop of the route loses its share.
//
// Printed per run, over a measuring window that starts after the viewers' 5-second buffer:
//  - samples: the share of the samples numbered in the window (from a viewer's first sample on,
//    for one that joined late) that each simulated viewer got whole and intact (minimum,
//    median), and for the real viewers the share they played (played over played plus lost,
//    from their last line);
//  - server up: the server's bytes sent per second over the stream's own bytes per second;
//  - viewer up: the same for the viewers (median, and the one that sent the most; a real
//    viewer's upload is taken over its whole life);
//  - server CPU: its CPU seconds per second (1.0 = one core);
//  - first sample, 5 s buffer: seconds from a viewer's JoinRequest to its first whole sample and
//    to holding 5 s of stream, when playback starts (median / maximum);
//  - asked again / not joined: viewers that had to repeat their MediaTypesRequest (a real
//    client would have given up) and viewers that never joined;
//  - machine: how busy both cores were, since the swarm, the real viewers and the server share
//    them, and the swarm thread's own CPU.
//
// Viewers arrive over 2 seconds; the real ones first.
//
// usage: swarm_bench [--viewers "40 160 1000"] [--losses "0 0.01 0.05"] [--real N]
//                    [--window S] [--fps N] [--sample-bytes MIN-MAX] [--audio-fps N]
//                    [--programs DIR] [--modes "relay unicast"] [--quick]
#include <arpa/inet.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/swarm/child_process.h"
#include "bench/swarm/unicast_server.h"
#include "bench/swarm/viewer_swarm.h"
#include "platform/net/socket_address.h"
#include "tools/common/option_values.h"
#include "tools/common/synthetic_stream.h"

namespace velmora::bench {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRoutes = 10;
constexpr int kClientsPerRoute = 100;
constexpr uint32_t kAudioBytes = 400;  // velmora-cast's synthetic audio samples

struct Options {
  std::vector<int> viewers = {40, 160, 1000};
  std::vector<double> losses = {0, 0.01, 0.05};
  std::vector<std::string> modes = {"relay", "unicast"};
  int real = 3;
  double window = 20;
  double warmup = 9;  // the viewers' arrival over 2 s, their 5-second buffer, and a margin
  uint32_t fps = 25, minBytes = 4000, maxBytes = 6000, audioFps = 50;
  std::string programs;  // where velmora-cast and velmora-watch are
  // Internal: run as the unicast server on this port.
  int servePort = 0;
  double serveLoss = 0;
  uint64_t serveSeed = 1;
};

template <typename T>
bool ParseList(const std::string& text, std::vector<T>* out, double lo, double hi) {
  std::istringstream items(text);
  std::vector<T> values;
  for (std::string item; items >> item;) {
    double value = 0;
    if (!tools::ParseDecimal(item, lo, hi, &value)) return false;
    values.push_back(static_cast<T>(value));
  }
  if (values.empty()) return false;
  *out = values;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      options->viewers = {12};
      options->losses = {0.02};
      options->real = 1;
      options->window = 2;
      options->warmup = 8;
      continue;
    }
    if (i + 1 >= argc) {
      *error = arg + " needs a value (or is unknown)";
      return false;
    }
    const std::string value = argv[++i];
    double number = 0;
    bool ok = true;
    if (arg == "--viewers") {
      ok = ParseList(value, &options->viewers, 1, kRoutes * kClientsPerRoute);
    } else if (arg == "--losses") {
      ok = ParseList(value, &options->losses, 0, 1);
    } else if (arg == "--modes") {
      std::istringstream items(value);
      options->modes.clear();
      for (std::string mode; items >> mode;) {
        ok = ok && (mode == "relay" || mode == "unicast");
        options->modes.push_back(mode);
      }
      ok = ok && !options->modes.empty();
    } else if (arg == "--real") {
      ok = tools::ParseDecimal(value, 0, 50, &number);
      options->real = static_cast<int>(number);
    } else if (arg == "--window") {
      ok = tools::ParseDecimal(value, 1, 3600, &options->window);
    } else if (arg == "--fps") {
      ok = tools::ParseDecimal(value, 1, 1000, &number);
      options->fps = static_cast<uint32_t>(number);
    } else if (arg == "--audio-fps") {
      ok = tools::ParseDecimal(value, 0, 1000, &number);
      options->audioFps = static_cast<uint32_t>(number);
    } else if (arg == "--sample-bytes") {
      const size_t dash = value.find('-');
      double lo = 0, hi = 0;
      ok = dash != std::string::npos &&
           tools::ParseDecimal(value.substr(0, dash), 1, 103257, &lo) &&
           tools::ParseDecimal(value.substr(dash + 1), lo, 103257, &hi);
      options->minBytes = static_cast<uint32_t>(lo);
      options->maxBytes = static_cast<uint32_t>(hi);
    } else if (arg == "--programs") {
      options->programs = value;
    } else if (arg == "--serve-unicast") {
      ok = tools::ParseDecimal(value, 1, 65535, &number);
      options->servePort = static_cast<int>(number);
    } else if (arg == "--serve-loss") {
      ok = tools::ParseDecimal(value, 0, 1, &options->serveLoss);
    } else if (arg == "--serve-seed") {
      ok = tools::ParseDecimal(value, 0, 1e15, &number);
      options->serveSeed = static_cast<uint64_t>(number);
    } else {
      *error = "unknown option " + arg;
      return false;
    }
    if (!ok) {
      *error = "bad value '" + value + "' for " + arg;
      return false;
    }
  }
  return true;
}

// A loopback port that was free a moment ago.
int FreePort() {
  static std::mt19937 random(std::random_device{}());
  return std::uniform_int_distribution<int>(20000, 59999)(random);
}

// Busy and total clock ticks of the whole machine so far.
std::pair<double, double> MachineTicks() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  stat >> cpu;
  double total = 0, idle = 0;
  for (int i = 0; i < 10; ++i) {
    double value = 0;
    stat >> value;
    total += value;
    if (i == 3 || i == 4) idle += value;  // idle, iowait
  }
  return {total - idle, total};
}

// The figures of a server's last "t=Ns ... bytes=N" line.
bool LastServerLine(const ChildProcess& server, double* seconds, double* bytes) {
  const std::vector<std::string> lines = server.OutputLines();
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const size_t at = line->find(" bytes=");
    if (!line->starts_with("t=") || at == std::string::npos) continue;
    char* end = nullptr;
    const double t = std::strtod(line->c_str() + 2, &end);
    const double b = std::strtod(line->c_str() + at + 7, &end);
    if (end == line->c_str() + at + 7) continue;
    *seconds = t;
    *bytes = b;
    return true;
  }
  return false;
}

struct RealViewer {
  ChildProcess process;
  std::chrono::steady_clock::time_point started;
};

// "velmora-watch: video V, audio A samples played; lost LV video, LA audio; ...; relayed R bytes"
bool ParseWatchSummary(const std::vector<std::string>& lines, double* share, double* relayed) {
  for (const std::string& line : lines) {
    unsigned long long video = 0, audio = 0, lostVideo = 0, lostAudio = 0, duplicates = 0,
                       damaged = 0, received = 0, relayedBytes = 0;
    if (std::sscanf(line.c_str(),
                    "velmora-watch: video %llu, audio %llu samples played; lost %llu video, %llu "
                    "audio; %llu duplicates; %llu damaged; received %llu bytes, relayed %llu bytes",
                    &video, &audio, &lostVideo, &lostAudio, &duplicates, &damaged, &received,
                    &relayedBytes) == 8) {
      const double played = static_cast<double>(video + audio);
      const double lost = static_cast<double>(lostVideo + lostAudio);
      *share = played + lost > 0 ? played / (played + lost) : 0;
      *relayed = static_cast<double>(relayedBytes);
      return true;
    }
  }
  return false;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Max(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

std::string Seconds(const std::vector<double>& values) {
  if (values.empty()) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f / %.2f", Median(values), Max(values));
  return text;
}

// One run: one server, N viewers, one loss rate. Prints its row; false when it could not run.
bool RunOnce(const Options& options, const std::string& self, const std::string& mode, int viewers,
             double loss, const fs::path& work) {
  const int real = std::min(options.real, viewers);
  const std::string lossText = std::to_string(loss);
  ChildProcess server;
  int port = 0;
  for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
    const int candidate = FreePort();
    std::vector<std::string> args;
    std::string program;
    const std::string sampleBytes =
        std::to_string(options.minBytes) + "-" + std::to_string(options.maxBytes);
    if (mode == "relay") {
      program = options.programs + "/velmora-cast";
      args = {"--synthetic",
              "--bind",
              "127.0.0.1",
              "--port",
              std::to_string(candidate),
              "--routes",
              std::to_string(kRoutes),
              "--clients-per-route",
              std::to_string(kClientsPerRoute),
              "--fps",
              std::to_string(options.fps),
              "--sample-bytes",
              sampleBytes,
              "--stats"};
      if (options.audioFps > 0) {
        args.insert(args.end(), {"--audio-fps", std::to_string(options.audioFps)});
      }
      if (loss > 0) args.insert(args.end(), {"--impair", "drop=" + lossText + ",seed=7"});
    } else {
      program = self;
      args = {"--serve-unicast", std::to_string(candidate),
              "--serve-loss",    lossText,
              "--serve-seed",    "7",
              "--fps",           std::to_string(options.fps),
              "--sample-bytes",  sampleBytes,
              "--audio-fps",     std::to_string(options.audioFps)};
    }
    if (!server.Start(program, args, (work / "server.out").string(),
                      (work / "server.err").string())) {
      std::fprintf(stderr, "swarm_bench: cannot start %s\n", program.c_str());
      return false;
    }
    if (server.WaitForLine("t=", 10s)) {
      port = candidate;
    } else {
      server.Stop(2s);  // most likely the port was taken: try another
    }
  }
  if (port == 0) {
    std::fprintf(stderr, "swarm_bench: the %s server did not start: %s\n", mode.c_str(),
                 server.ErrorText().c_str());
    return false;
  }

  std::vector<std::unique_ptr<RealViewer>> reals;
  for (int i = 0; i < real; ++i) {
    auto viewer = std::make_unique<RealViewer>();
    std::vector<std::string> args = {"127.0.0.1:" + std::to_string(port), "--quiet"};
    if (loss > 0) {
      args.insert(args.end(), {"--impair", "drop=" + lossText + ",seed=" + std::to_string(i + 1)});
    }
    const fs::path out = work / ("watch-" + std::to_string(i) + ".out");
    const fs::path err = work / ("watch-" + std::to_string(i) + ".err");
    viewer->started = std::chrono::steady_clock::now();
    if (!viewer->process.Start(options.programs + "/velmora-watch", args, out.string(),
                               err.string())) {
      std::fprintf(stderr, "swarm_bench: cannot start velmora-watch\n");
      return false;
    }
    reals.push_back(std::move(viewer));
  }

  SwarmConfig config;
  config.server = net::SocketAddress{htonl(INADDR_LOOPBACK), htons(static_cast<uint16_t>(port))};
  config.viewers = viewers - real;
  config.impairment.dropRate = loss;
  config.seed = 1000;
  ViewerSwarm swarm(config);
  std::string error;
  if (!swarm.Start(&error)) {
    std::fprintf(stderr, "swarm_bench: %s\n", error.c_str());
    return false;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(options.warmup));
  swarm.BeginWindow();
  double t0 = 0, bytes0 = 0, t1 = 0, bytes1 = 0;
  LastServerLine(server, &t0, &bytes0);
  const double cpu0 = server.CpuSeconds();
  const auto machine0 = MachineTicks();
  const auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(options.window));
  swarm.EndWindow();
  LastServerLine(server, &t1, &bytes1);
  const double cpu1 = server.CpuSeconds();
  const auto machine1 = MachineTicks();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  // Samples numbered near the window's end are still on their way through the routes.
  std::this_thread::sleep_for(1500ms);

  std::vector<double> realShares, realUploads;
  int realFailed = 0;
  for (auto& viewer : reals) {
    const double lifetime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - viewer->started).count();
    viewer->process.Stop(10s);
    double share = 0, relayed = 0;
    if (ParseWatchSummary(viewer->process.OutputLines(), &share, &relayed)) {
      realShares.push_back(share);
      realUploads.push_back(relayed / lifetime);
    } else {
      ++realFailed;
    }
  }
  const SwarmResult result = swarm.Stop();
  server.Stop(10s);

  double streamBytes = 0;
  for (uint32_t n = result.windowFirst[0] + 1; n <= result.windowLast[0]; ++n) {
    streamBytes +=
        tools::SyntheticSampleSize(tools::kSyntheticVideo, n, options.minBytes, options.maxBytes);
  }
  streamBytes += double(result.windowLast[1] - result.windowFirst[1]) * kAudioBytes;
  const double streamRate = result.windowSeconds > 0 ? streamBytes / result.windowSeconds : 0;

  std::vector<double> shares, firstSample, fullBuffer, uploads;
  double heaviest = 0;
  uint64_t damaged = 0;
  int notJoined = realFailed, askedAgain = 0;
  for (const ViewerResult& viewer : result.viewers) {
    notJoined += viewer.joined ? 0 : 1;
    askedAgain += viewer.asks > 1 ? 1 : 0;
    uploads.push_back(double(viewer.windowBytesSent) / result.windowSeconds);
    if (viewer.joined) {
      shares.push_back(viewer.windowExpected > 0
                           ? double(viewer.windowSamples) / double(viewer.windowExpected)
                           : 0);
    }
    if (viewer.firstSampleSeconds >= 0) firstSample.push_back(viewer.firstSampleSeconds);
    if (viewer.fullBufferSeconds >= 0) fullBuffer.push_back(viewer.fullBufferSeconds);
    heaviest = std::max(heaviest, double(viewer.windowBytesSent) / result.windowSeconds);
    damaged += viewer.damaged;
  }
  for (double upload : realUploads) heaviest = std::max(heaviest, upload);
  const double serverRate = t1 > t0 ? (bytes1 - bytes0) / (t1 - t0) : 0;
  const double busy = (machine1.first - machine0.first) / (machine1.second - machine0.second);

  std::string realText = "-";
  if (!realShares.empty() || realFailed > 0) {
    char text[64];
    std::snprintf(
        text, sizeof text, "%.1f%%%s",
        realShares.empty() ? 0.0 : 100 * *std::min_element(realShares.begin(), realShares.end()),
        realFailed > 0 ? " (some failed)" : "");
    realText = text;
  }
  std::printf(
      "| %s | %d | %.0f%% | %.1f%% / %.1f%% | %s | %.2f | %.2f / %.2f | %.3f | %s | %s | %d / %d | "
      "%.0f%% | %.2f | %llu |\n",
      mode.c_str(), viewers, loss * 100,
      100 * (shares.empty() ? 0 : *std::min_element(shares.begin(), shares.end())),
      100 * Median(shares), realText.c_str(), streamRate > 0 ? serverRate / streamRate : 0,
      streamRate > 0 ? Median(uploads) / streamRate : 0, streamRate > 0 ? heaviest / streamRate : 0,
      (cpu1 - cpu0) / wall, Seconds(firstSample).c_str(), Seconds(fullBuffer).c_str(), askedAgain,
      notJoined, 100 * busy,
      result.windowSeconds > 0 ? result.threadCpuSeconds / result.windowSeconds : 0,
      static_cast<unsigned long long>(damaged));
  std::fflush(stdout);
  return true;
}

volatile sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  using namespace velmora::bench;
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "swarm_bench: %s\n", error.c_str());
    return 2;
  }
  if (options.servePort > 0) {
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    UnicastConfig config;
    config.bind = velmora::net::SocketAddress{htonl(INADDR_LOOPBACK),
                                              htons(static_cast<uint16_t>(options.servePort))};
    config.fps = options.fps;
    config.minVideoBytes = options.minBytes;
    config.maxVideoBytes = options.maxBytes;
    config.audioFps = options.audioFps;
    config.audioBytes = kAudioBytes;
    config.impairment.dropRate = options.serveLoss;
    config.seed = options.serveSeed;
    return RunUnicastServer(config, &stopRequested);
  }
  const std::string self = fs::canonical("/proc/self/exe").string();
  if (options.programs.empty()) options.programs = fs::path(self).parent_path().string();
  for (const char* program : {"velmora-cast", "velmora-watch"}) {
    if (access((options.programs + "/" + program).c_str(), X_OK) != 0) {
      std::fprintf(stderr, "swarm_bench: %s/%s is missing; build it or give --programs DIR\n",
                   options.programs.c_str(), program);
      return 2;
    }
  }
  // A thousand viewers need a thousand sockets.
  rlimit files = {};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  char workTemplate[] = "/tmp/swarm-bench.XXXXXX";
  if (mkdtemp(workTemplate) == nullptr) {
    std::fprintf(stderr, "swarm_bench: cannot make a work folder in /tmp\n");
    return 1;
  }
  const fs::path work = workTemplate;
  std::printf(
      "stream: video %u samples/s of %u-%u bytes, audio %u samples/s of %u bytes; "
      "%d real velmora-watch viewers per run, %.0f s window after %.0f s\n\n",
      options.fps, options.minBytes, options.maxBytes, options.audioFps, kAudioBytes, options.real,
      options.window, options.warmup);
  std::printf(
      "| server | N | loss | samples min / median | real viewers min | server up | "
      "viewer up median / max | server CPU | first sample s | 5 s buffer s | "
      "asked again / not joined | machine | swarm CPU | damaged |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  bool ok = true;
  for (int viewers : options.viewers) {
    for (double loss : options.losses) {
      for (const std::string& mode : options.modes) {
        ok = RunOnce(options, self, mode, viewers, loss, work) && ok;
      }
    }
  }
  std::error_code ignored;
  if (std::getenv("SWARM_BENCH_KEEP") == nullptr) fs::remove_all(work, ignored);
  return ok ? 0 : 1;
}
