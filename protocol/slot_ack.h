// SlotAck: the 6 bytes with which a route head acknowledges a slot to the server: the first 6
// bytes of the slot content (ChunkNumber, TypeAndFlags and TypeAndIndex of its first chunk),
// which no two live slots of a server share.
#ifndef VELMORA_PROTOCOL_SLOT_ACK_H_
#define VELMORA_PROTOCOL_SLOT_ACK_H_

#include <array>
#include <cstdint>
#include <span>

#include "protocol/wire_format.h"

namespace velmora::protocol {

using SlotAck = std::array<uint8_t, SlotAckSize>;

// The SlotAck for a slot content: its first 6 bytes. False, *ack unchanged, when the content
// is shorter.
bool SlotAckOf(std::span<const uint8_t> slotContent, SlotAck* ack);

// A datagram received by the server as a SlotAck: exactly 6 bytes. False, *ack unchanged,
// for any other length.
bool ParseSlotAck(std::span<const uint8_t> datagram, SlotAck* ack);

// Whether `slotContent` begins with `ack`; false when it is shorter than 6 bytes. The server
// compares with a slot's bytes whatever the slot holds now.
bool SlotAckMatches(std::span<const uint8_t> slotContent, const SlotAck& ack);

}  // namespace velmora::protocol

#endif  // VELMORA_PROTOCOL_SLOT_ACK_H_
