/*
 * Classifies received datagrams without parsing them. The server goes by length first: 6 bytes is
 * a SlotAck, 1 byte is a command chosen by its value, and anything else is ignored. The client
 * goes by whether the first byte is the route marker.
 */
#include "protocol/datagram_kind.h"

#include "protocol/wire_format.h"

namespace velmora::protocol {

ServerMessage ClassifyAtServer(std::span<const uint8_t> datagram) {
  if (datagram.size() == SlotAckSize) return ServerMessage::kSlotAck;
  if (datagram.size() != CommandSize) return ServerMessage::kIgnored;
  switch (datagram[0]) {
    case MediaTypesRequestCommand:
      return ServerMessage::kMediaTypesRequest;
    case JoinRequestCommand:
      return ServerMessage::kJoinRequest;
    case LeaveNoticeCommand:
      return ServerMessage::kLeaveNotice;
    default:
      return ServerMessage::kIgnored;
  }
}

ClientMessage ClassifyAtClient(std::span<const uint8_t> datagram) {
  // An empty datagram has no first byte to test.
  if (datagram.empty()) return ClientMessage::kIgnored;
  return datagram[0] == RouteDatagramMarker ? ClientMessage::kRouteDatagram
                                            : ClientMessage::kRelayDatagram;
}

}  // namespace velmora::protocol
