// What velmora-cast prints about its broadcast channel: why it did not start, and one line of
// figures a second while a broadcast runs.
#ifndef VELMORA_TOOLS_CAST_CHANNEL_REPORT_H_
#define VELMORA_TOOLS_CAST_CHANNEL_REPORT_H_

#include <signal.h>

#include <functional>

#include "server/engine/broadcast_channel.h"

namespace velmora::tools {

// A short reason for a channel that did not start.
const char* ExplainStartFailure(server::StartFailure failure);

// "t=...s clients=[...] slots=... resends=... acks=... bytes=... too-large=..." on stdout.
void PrintChannelStats(const server::BroadcastChannel& channel, int routes, double seconds);

// Waits while the broadcast runs: until *stopRequested turns non-zero, `seconds` pass (0: no
// limit) or `ended` says so (checked every 20 ms; may be empty). With `stats`, one line of
// figures a second, and a last one at the end unless a line came a moment before.
void WhileBroadcasting(const server::BroadcastChannel& channel, int routes, bool stats,
                       double seconds, const volatile sig_atomic_t* stopRequested,
                       const std::function<bool()>& ended);

}  // namespace velmora::tools

#endif  // VELMORA_TOOLS_CAST_CHANNEL_REPORT_H_
