/*
 * Extracts, parses and compares SlotAcks, which are the first SlotAckSize bytes of a slot's
 * content. ParseSlotAck demands an exact length, while SlotAckOf accepts longer content.
 */
#include "protocol/slot_ack.h"

#include <algorithm>

namespace velmora::protocol {

bool SlotAckOf(std::span<const uint8_t> slotContent, SlotAck* ack) {
  if (slotContent.size() < SlotAckSize) return false;
  std::copy_n(slotContent.begin(), SlotAckSize, ack->begin());
  return true;
}

bool ParseSlotAck(std::span<const uint8_t> datagram, SlotAck* ack) {
  if (datagram.size() != SlotAckSize) return false;
  return SlotAckOf(datagram, ack);
}

bool SlotAckMatches(std::span<const uint8_t> slotContent, const SlotAck& ack) {
  // The length test comes first, so std::equal never reads past the end of a short slot.
  return slotContent.size() >= SlotAckSize &&
         std::equal(ack.begin(), ack.end(), slotContent.begin());
}

}  // namespace velmora::protocol
