// RouteDatagram: how the server sends one slot to the head of a route, with the addresses of
// the route's other members (the peers) to which the head relays it.
//
// Layout: byte 0 is 0; bytes 1..4 the peer count P (little-endian); then P entries of an IPv4
// address (4 bytes) and a UDP port (2 bytes), both in network byte order; then the slot
// content, to the end of the datagram. The head answers with the SlotAck (slot_ack.h) and
// passes the slot content on, unchanged, as a RelayDatagram to each peer in the order of the
// entries; a RelayDatagram is nothing but that content, and its chunks start at its first byte.
#ifndef VELMORA_PROTOCOL_ROUTE_DATAGRAM_H_
#define VELMORA_PROTOCOL_ROUTE_DATAGRAM_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/wire_format.h"

namespace velmora::protocol {

// One member of a route as it stands in a socket address (sockaddr_in's sin_addr.s_addr and
// sin_port): both values in network byte order. A peer entry carries their bytes as they lie
// in memory, which is the same on every host.
struct Peer {
  uint32_t address = 0;
  uint16_t port = 0;

  friend bool operator==(const Peer&, const Peer&) = default;
};

// Writes a RouteDatagram for `peers` and `slotContent` at the start of `out` and returns its
// length, 5 + 6 * peers + content. Returns 0, with `out` meaningless, when there are more than
// MaxPeers peers, the content is shorter than a SlotAck (6 bytes) or longer than
// SlotContentMax, or the datagram would not fit in `out`. Within those limits it is at most
// DatagramMax bytes.
size_t BuildRouteDatagram(std::span<const Peer> peers, std::span<const uint8_t> slotContent,
                          std::span<uint8_t> out);

// A received RouteDatagram, as views into the datagram's bytes (which must outlive it).
struct RouteDatagram {
  uint32_t peerCount = 0;
  std::span<const uint8_t> peerEntries;  // peerCount * 6 bytes
  std::span<const uint8_t> slotContent;  // at least SlotAckSize bytes

  // Entry `index` (below peerCount).
  Peer PeerAt(size_t index) const;
};

// Parses a RouteDatagram: first byte 0, a peer count whose entries fit, and at least 6 bytes of
// slot content after them. False, with *route unchanged, for anything else. Any peer count that
// fits is accepted; only the length decides.
bool ParseRouteDatagram(std::span<const uint8_t> datagram, RouteDatagram* route);

}  // namespace velmora::protocol

#endif  // VELMORA_PROTOCOL_ROUTE_DATAGRAM_H_
