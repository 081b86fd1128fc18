// ChannelStats: counters of what a broadcast channel did, for the headless broadcaster's
// progress lines and for benchmarks. They observe; nothing in the engine reads them back.
//
// Thread safety: every counter is atomic; the network thread and the streaming threads add to
// them, any thread may read them.
#ifndef VELMORA_SERVER_ENGINE_CHANNEL_STATS_H_
#define VELMORA_SERVER_ENGINE_CHANNEL_STATS_H_

#include <atomic>
#include <cstdint>

#include "protocol/wire_format.h"

namespace velmora::server {

struct ChannelStats {
  std::atomic<uint64_t> slotsSent{0};        // RouteDatagrams sent for the first time to a route
  std::atomic<uint64_t> resends{0};          // RouteDatagrams sent again after the resend time
  std::atomic<uint64_t> acks{0};             // acknowledgements that marked a slot
  std::atomic<uint64_t> bytesSent{0};        // every datagram the socket sent
  std::atomic<uint64_t> samplesAdded{0};     // samples packed into the ring
  std::atomic<uint64_t> samplesTooLarge{0};  // samples dropped for exceeding the largest size
  std::atomic<uint64_t> clientsExpired{0};   // members dropped for silence
  std::atomic<int32_t> routeMembers[protocol::MaxRoutes] = {};  // as the table held them lately
};

}  // namespace velmora::server

#endif  // VELMORA_SERVER_ENGINE_CHANNEL_STATS_H_
