// velmora-cast: the headless broadcaster. It runs the server's broadcast engine without a
// window: a synthetic stream goes through the grabber callbacks into a BroadcastChannel that
// viewers join as they would join the server program, or a media file plays through the
// server's own graph (file_broadcast.h).
//
// Exit codes: 0 after a clean stop (end of the file or of --duration, SIGINT or SIGTERM), 1 when
// the file cannot be played or the channel cannot start (the reason is printed), 2 for a bad
// command line.
#include <arpa/inet.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/impaired_socket.h"
#include "platform/net/socket_address.h"
#include "platform/net/socket_factory.h"
#include "server/capture/grabber_pair.h"
#include "server/engine/broadcast_channel.h"
#include "server/engine/grabber_callback.h"
#include "tools/cast/capture_broadcast.h"
#include "tools/cast/cast_options.h"
#include "tools/cast/channel_report.h"
#include "tools/cast/file_broadcast.h"
#include "tools/cast/synthetic_source.h"
#include "tools/common/recording_clock.h"
#include "tools/common/synthetic_stream.h"

namespace velmora::tools {
namespace {

volatile sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

int Run(const CastOptions& options) {
  const uint32_t bindAddress = net::InetAddr(options.bind.c_str());
  if (bindAddress == net::kInaddrNone && options.bind != "255.255.255.255") {
    std::fprintf(stderr, "velmora-cast: '%s' is not an IPv4 address\n", options.bind.c_str());
    return 2;
  }
  std::FILE* dump = nullptr;
  if (!options.dumpPath.empty()) {
    dump = std::fopen(options.dumpPath.c_str(), "w");
    if (dump == nullptr) {
      std::fprintf(stderr, "velmora-cast: cannot write %s\n", options.dumpPath.c_str());
      return 1;
    }
  }

  AM_MEDIA_TYPE video = SyntheticVideoType(options.fps);
  AM_MEDIA_TYPE audio = options.audioFps > 0 ? SyntheticAudioType() : AM_MEDIA_TYPE{};
  RecordingClock clock;
  server::ChannelServices services;
  services.clock = &clock;
  net::ImpairedSocketFactory impairedSockets(net::TheSystemSocketFactory(), options.impairment,
                                             options.seed);
  if (options.impaired) services.sockets = &impairedSockets;

  // A pair without grabbers: the synthetic source calls the callbacks directly, on its own
  // two threads, as a graph's streaming threads would.
  auto* pair = new server::GrabberPair();
  pair->videoCallback = new server::GrabberCallback(pair, 'V');
  pair->videoCallback->AddRef();
  pair->audioCallback = new server::GrabberCallback(pair, 'A');
  pair->audioCallback->AddRef();
  std::unique_ptr<server::BroadcastChannel> channel = server::ConstructBroadcastChannel(
      net::SocketAddress{bindAddress, htons(static_cast<uint16_t>(options.port))}, &video,
      options.audioFps > 0 ? &audio : nullptr, options.clientsPerRoute, options.routes, services);
  FreeMediaType(video);
  FreeMediaType(audio);
  int exitCode = 0;
  if (!server::IsStarted(*channel)) {
    const server::StartFailure failure = channel->failure;
    std::fprintf(stderr, "velmora-cast: %s", ExplainStartFailure(failure));
    if (failure == server::StartFailure::kBind) {
      std::fprintf(stderr, " to %s port %d (in use, or not an address of this machine)",
                   options.bind.c_str(), options.port);
    }
    std::fprintf(stderr, "\n");
    server::DestroyBroadcastChannel(channel.release());
    exitCode = 1;
  } else {
    pair->channel = channel.release();
    SyntheticSourceConfig config;
    config.videoFps = options.fps;
    config.minVideoBytes = options.minSampleBytes;
    config.maxVideoBytes = options.maxSampleBytes;
    config.audioFps = options.audioFps;
    SyntheticSource source(config, pair->videoCallback, pair->audioCallback, dump);
    source.Start();
    const auto start = std::chrono::steady_clock::now();
    auto nextStats = start + std::chrono::seconds(1);
    while (!stopRequested) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto now = std::chrono::steady_clock::now();
      const double elapsed = std::chrono::duration<double>(now - start).count();
      if (options.stats && now >= nextStats) {
        PrintChannelStats(*pair->channel, options.routes, elapsed);
        nextStats += std::chrono::seconds(1);
      }
      if (options.durationSeconds > 0 && elapsed >= options.durationSeconds) break;
    }
    // No more samples, then the pair: callbacks released, channel torn down in order (thread
    // joined, socket closed, table file deleted).
    source.Stop();
  }
  server::DestroyGrabberPair(pair);
  if (dump != nullptr && std::fclose(dump) != 0) {
    std::fprintf(stderr, "velmora-cast: writing %s failed\n", options.dumpPath.c_str());
    exitCode = exitCode == 0 ? 1 : exitCode;
  }
  return exitCode;
}

}  // namespace
}  // namespace velmora::tools

int main(int argc, char** argv) {
  using namespace velmora::tools;
  CastOptions options;
  std::string error;
  switch (ParseCastOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    case ParseResult::kHelp:
      std::fputs(CastUsage(), stdout);
      return 0;
    case ParseResult::kError:
      std::fprintf(stderr, "velmora-cast: %s\n", error.c_str());
      return 2;
    case ParseResult::kRun:
      break;
  }
  // The stop handlers go in before the channel exists: a signal that came between the channel's
  // start and their installation would end the process at once and leave the table file behind.
  struct sigaction action = {};
  action.sa_handler = RequestStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  if (options.listDevices) return ListCaptureDevices();
  if (!options.filePath.empty()) return RunFileBroadcast(options, &stopRequested);
  if (options.capture) return RunCaptureBroadcast(options, &stopRequested);
  return Run(options);
}
