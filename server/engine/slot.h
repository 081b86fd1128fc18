// Slot: one packet slot of the broadcast ring, the unit the server sends to every route.
//
// AddSample fills the open slot with sample chunks; once closed, the network thread sends it to
// each route until that route acknowledges it, and it is cleared when the ring comes round to it
// again. Every member is guarded by the channel's `lock`.
#ifndef VELMORA_SERVER_ENGINE_SLOT_H_
#define VELMORA_SERVER_ENGINE_SLOT_H_

#include <cstdint>
#include <cstring>

#include "protocol/wire_format.h"

namespace velmora::server {

inline constexpr int kSlotCount = 12;

struct Slot {
  uint8_t content[protocol::SlotContentMax];
  int32_t used = 0;                             // bytes of content in use; 0 = empty
  uint32_t firstTick = 0;                       // tick of the first chunk; 0 = none
  uint32_t sentTick[protocol::MaxRoutes] = {};  // last send to each route; 0 = free to send
  uint8_t acked[protocol::MaxRoutes] = {};      // 1 once the route acknowledged the slot
  uint8_t timesSent[protocol::MaxRoutes] = {};  // for statistics: resends are sends after the first

  // Empties the slot for reuse; the content bytes stay as they were.
  void Clear() {
    used = 0;
    firstTick = 0;
    std::memset(sentTick, 0, sizeof sentTick);
    std::memset(acked, 0, sizeof acked);
    std::memset(timesSent, 0, sizeof timesSent);
  }
};

}  // namespace velmora::server

#endif  // VELMORA_SERVER_ENGINE_SLOT_H_
