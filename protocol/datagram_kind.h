// How each side tells the datagrams it receives apart, by length and first byte alone.
//
// Server: a 1-byte datagram is a command (4 MediaTypesRequest, 5 JoinRequest, 6 LeaveNotice;
// any other byte is ignored), a 6-byte datagram is a SlotAck, any other length is ignored.
// Client, once started: first byte 0 is a RouteDatagram (parse it with ParseRouteDatagram),
// any other first byte a RelayDatagram whose chunks start at its first byte; an empty datagram
// is ignored. At start-up the client takes the first datagram from the server's port after its
// MediaTypesRequest as the MediaTypesReply, whatever its first byte.
// These functions look at the bytes only; which senders to listen to is the engines' choice
// (a client takes RouteDatagrams only from the address and port its reply came from).
#ifndef VELMORA_PROTOCOL_DATAGRAM_KIND_H_
#define VELMORA_PROTOCOL_DATAGRAM_KIND_H_

#include <cstdint>
#include <span>

namespace velmora::protocol {

enum class ServerMessage { kIgnored, kMediaTypesRequest, kJoinRequest, kLeaveNotice, kSlotAck };

ServerMessage ClassifyAtServer(std::span<const uint8_t> datagram);

enum class ClientMessage { kIgnored, kRouteDatagram, kRelayDatagram };

ClientMessage ClassifyAtClient(std::span<const uint8_t> datagram);

}  // namespace velmora::protocol

#endif  // VELMORA_PROTOCOL_DATAGRAM_KIND_H_
