/*
 * Writes and reads the datagram that hands a slot to a route's head: a marker byte, a
 * little-endian peer count, six-byte peer entries, then the slot content. BuildRouteDatagram
 * checks counts and sizes before it writes anything. ParseRouteDatagram returns views into the
 * received bytes rather than copies, and PeerAt decodes one entry from those views.
 */
#include "protocol/route_datagram.h"

#include <cstring>

#include "protocol/byte_order.h"

namespace velmora::protocol {

size_t BuildRouteDatagram(std::span<const Peer> peers, std::span<const uint8_t> slotContent,
                          std::span<uint8_t> out) {
  if (peers.size() > MaxPeers) return 0;
  if (slotContent.size() < SlotAckSize || slotContent.size() > SlotContentMax) return 0;
  // Within the limits checked above, this sum cannot overflow. For example, 2 peers and 6 bytes of
  // content give 5 + 12 + 6 = 23.
  const size_t length = RouteHeaderSize + PeerEntrySize * peers.size() + slotContent.size();
  if (length > out.size()) return 0;
  uint8_t* bytes = out.data();
  bytes[0] = RouteDatagramMarker;
  StoreLittleEndian32(bytes + 1, static_cast<uint32_t>(peers.size()));
  uint8_t* entry = bytes + RouteHeaderSize;
  for (const Peer& peer : peers) {
    // The values are already in network byte order: their bytes go out as they lie.
    std::memcpy(entry, &peer.address, 4);
    std::memcpy(entry + 4, &peer.port, 2);
    entry += PeerEntrySize;
  }
  std::memcpy(entry, slotContent.data(), slotContent.size());
  return length;
}

Peer RouteDatagram::PeerAt(size_t index) const {
  Peer peer;
  // There is no bounds check here; index must be below peerCount, whose entries ParseRouteDatagram
  // guarantees lie in peerEntries.
  const uint8_t* entry = peerEntries.data() + index * PeerEntrySize;
  std::memcpy(&peer.address, entry, 4);
  std::memcpy(&peer.port, entry + 4, 2);
  return peer;
}

bool ParseRouteDatagram(std::span<const uint8_t> datagram, RouteDatagram* route) {
  if (datagram.size() < RouteHeaderSize || datagram[0] != RouteDatagramMarker) return false;
  const uint32_t peerCount = LoadLittleEndian32(datagram.data() + 1);
  // 64-bit: a count near 2^32 must not wrap into a small length.
  const uint64_t peersEnd = RouteHeaderSize + uint64_t{PeerEntrySize} * peerCount;
  // A count of 2 needs 5 + 12 + 6 = 23 bytes.
  if (datagram.size() < peersEnd + SlotAckSize) return false;
  // *route is written only after every check has passed, so a refused datagram leaves it
  // unchanged.
  route->peerCount = peerCount;
  route->peerEntries = datagram.subspan(RouteHeaderSize, peersEnd - RouteHeaderSize);
  // The cast is lossless because peersEnd is below datagram.size().
  route->slotContent = datagram.subspan(static_cast<size_t>(peersEnd));
  return true;
}

}  // namespace velmora::protocol
