// What velmora-cast prints about its broadcast channel: why it did not start, and one line of
// figures a second.
#ifndef VELMORA_TOOLS_CAST_CHANNEL_REPORT_H_
#define VELMORA_TOOLS_CAST_CHANNEL_REPORT_H_

#include "server/engine/broadcast_channel.h"

namespace velmora::tools {

// A short reason for a channel that did not start.
const char* ExplainStartFailure(server::StartFailure failure);

// "t=...s clients=[...] slots=... resends=... acks=... bytes=... too-large=..." on stdout.
void PrintChannelStats(const server::BroadcastChannel& channel, int routes, double seconds);

}  // namespace velmora::tools

#endif  // VELMORA_TOOLS_CAST_CHANNEL_REPORT_H_
