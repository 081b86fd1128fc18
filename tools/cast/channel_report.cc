/*
 * Turns a broadcast channel's state into velmora-cast's console output: a reason for each start
 * failure, one line of counters, and a wait loop that prints those lines while the broadcast runs
 * on other threads. WhileBroadcasting polls on the calling thread and reads the channel only
 * through PrintChannelStats.
 */
#include "tools/cast/channel_report.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace velmora::tools {

const char* ExplainStartFailure(server::StartFailure failure) {
  switch (failure) {
    case server::StartFailure::kBadSize:
      return "routes or clients per route out of range";
    case server::StartFailure::kTable:
      return "cannot create the client table in the temporary folder";
    case server::StartFailure::kMemory:
      return "out of memory";
    case server::StartFailure::kNoStream:
      return "no stream to broadcast";
    case server::StartFailure::kReplyTooLarge:
      return "the media types do not fit in one datagram (more than 10000 bytes)";
    case server::StartFailure::kSocket:
      return "cannot create a UDP socket";
    case server::StartFailure::kBind:
      return "cannot bind";
    // kNone leaves the switch and gets the same text as a value outside the enum.
    case server::StartFailure::kNone:
      break;
  }
  return "unknown failure";
}

void PrintChannelStats(const server::BroadcastChannel& channel, int routes, double seconds) {
  const server::ChannelStats& stats = channel.stats;
  std::string members;
  // Route member counts joined by spaces, e.g. '5 0 2' for three routes.
  for (int route = 0; route < routes; ++route) {
    members += (route == 0 ? "" : " ") + std::to_string(stats.routeMembers[route].load());
  }
  // Each counter is loaded on its own, so one line is not a single snapshot of the channel.
  std::printf("t=%.0fs clients=[%s] slots=%llu resends=%llu acks=%llu bytes=%llu too-large=%llu\n",
              seconds, members.c_str(), static_cast<unsigned long long>(stats.slotsSent.load()),
              static_cast<unsigned long long>(stats.resends.load()),
              static_cast<unsigned long long>(stats.acks.load()),
              static_cast<unsigned long long>(stats.bytesSent.load()),
              static_cast<unsigned long long>(stats.samplesTooLarge.load()));
  std::fflush(stdout);
}

void WhileBroadcasting(const server::BroadcastChannel& channel, int routes, bool stats,
                       double seconds, const volatile sig_atomic_t* stopRequested,
                       const std::function<bool()>& ended) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Lines fall on a fixed one-second grid from start; advancing nextStats by a second rather than
  // from now keeps the 20 ms sleeps from making them drift.
  auto nextStats = start + std::chrono::seconds(1);
  while (*stopRequested == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start).count();
    if (stats && now >= nextStats) {
      PrintChannelStats(channel, routes, elapsed);
      nextStats += std::chrono::seconds(1);
    }
    if (seconds > 0 && elapsed >= seconds) break;
    if (ended && ended()) break;
  }
  const auto end = Clock::now();
  // nextStats less one second is the slot of the last line printed, or start if none was. Stopping
  // at 3.2 s gives no extra line (0.2 s after t=3), while stopping at 3.7 s gives one more,
  // printed as t=4s by %.0f.
  if (stats && end - (nextStats - std::chrono::seconds(1)) > std::chrono::milliseconds(500)) {
    PrintChannelStats(channel, routes, std::chrono::duration<double>(end - start).count());
  }
}

}  // namespace velmora::tools
