/*
 * Runs the client's receive thread as a loop of passes. Each pass sends a JoinRequest if one is
 * due, sleeps, handles every datagram already waiting, then lets the sample buffer release a due
 * sample. RouteDatagrams from the route source are acknowledged to the server and relayed to each
 * listed peer before their chunks reach the buffer, and every other datagram goes to the chunk
 * scanner whole. A refused chunk ends the loop with a LeaveNotice.
 */
#include "client/engine/receive_loop.h"

#include "protocol/chunk_scanner.h"
#include "protocol/commands.h"
#include "protocol/datagram_kind.h"
#include "protocol/wire_format.h"

namespace velmora::client {

void ReceiveLoop::Run() {
  do {
    KeepJoined();
    c_.clock->Sleep(10);
    // A refusal skips the release step; refused is set only after the LeaveNotice has gone out.
    if (!Drain()) {
      SendCommand(protocol::LeaveNoticeDatagram);
      stats_.refused = true;
      return;
    }
    c_.buffer->ReleaseDueSample();
  } while (*c_.running);
}

template <size_t N>
void ReceiveLoop::SendCommand(const std::array<uint8_t, N>& command) {
  c_.socket->SendTo(command.data(), command.size(), c_.serverAddress);
}

void ReceiveLoop::KeepJoined() {
  if (joined_ &&
      os::TicksSince(lastJoinOrAck_, c_.clock->TickCount()) <= protocol::JoinIntervalMs) {
    return;
  }
  SendCommand(protocol::JoinRequestDatagram);
  lastJoinOrAck_ = c_.clock->TickCount();
  joined_ = true;
}

// Handles every datagram waiting now. False when the sample table refused a sample.
bool ReceiveLoop::Drain() {
  while (*c_.running && c_.socket->IsReadable()) {
    net::SocketAddress from;
    const int length = c_.socket->ReceiveFrom(c_.datagram.data(), c_.datagram.size(), &from);
    // Failed reads are skipped, and the loop goes on while the socket stays readable.
    if (length <= 0) continue;
    if (!HandleDatagram(static_cast<size_t>(length), from)) return false;
  }
  return true;
}

bool ReceiveLoop::HandleDatagram(size_t length, const net::SocketAddress& from) {
  if (length == 0) return true;  // carries nothing
  stats_.bytesReceived += length;
  const std::span<const uint8_t> datagram = c_.datagram.first(length);
  std::span<const uint8_t> chunks;
  if (protocol::ClassifyAtClient(datagram) == protocol::ClientMessage::kRouteDatagram) {
    protocol::RouteDatagram route;
    // A malformed RouteDatagram, or one from any other sender, is counted and dropped without
    // ending the loop; its bytes were already added to bytesReceived.
    if (!(from == c_.routeSource) || !protocol::ParseRouteDatagram(datagram, &route)) {
      ++stats_.ignored;
      return true;
    }
    ++stats_.routeDatagrams;
    AcknowledgeAndRelay(route);
    chunks = route.slotContent;
  } else {
    ++stats_.relayDatagrams;
    chunks = datagram;
  }
  protocol::ChunkScanner scanner(chunks);
  protocol::ScannedChunk chunk;
  while (scanner.Next(&chunk)) {
    ++stats_.chunks;
    // Chunks after a refused one are never offered.
    if (!c_.buffer->AcceptChunk(chunk.header, chunk.bytes)) return false;
  }
  return true;
}

// The SlotAck goes to the server before anything is relayed; the relays go in the order of the
// peer entries, straight from the receive buffer.
void ReceiveLoop::AcknowledgeAndRelay(const protocol::RouteDatagram& route) {
  c_.socket->SendTo(route.slotContent.data(), protocol::SlotAckSize, c_.serverAddress);
  // A SlotAck restarts the join interval just as a JoinRequest does.
  lastJoinOrAck_ = c_.clock->TickCount();
  for (uint32_t i = 0; i < route.peerCount; ++i) {
    const protocol::Peer peer = route.PeerAt(i);
    c_.socket->SendTo(route.slotContent.data(), route.slotContent.size(),
                      net::SocketAddress{peer.address, peer.port});
    ++stats_.relaysSent;
    stats_.bytesRelayed += route.slotContent.size();
  }
}

void RunReceiveLoop(const ReceiveLoopContext& context, ReceiveStats* stats) {
  ReceiveLoop(context, stats).Run();
}

}  // namespace velmora::client
