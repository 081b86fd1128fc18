#include "client/engine/receive_loop.h"

#include "protocol/chunk_scanner.h"
#include "protocol/commands.h"
#include "protocol/datagram_kind.h"
#include "protocol/route_datagram.h"
#include "protocol/wire_format.h"

namespace velmora::client {
namespace {

class ReceiveLoop {
 public:
  ReceiveLoop(const ReceiveLoopContext& context, ReceiveStats* stats)
      : c_(context), stats_(*stats) {}

  void Run() {
    do {
      KeepJoined();
      c_.clock->Sleep(10);
      if (!Drain()) {
        SendCommand(protocol::LeaveNoticeDatagram);
        stats_.refused = true;
        return;
      }
      c_.buffer->ReleaseDueSample();
    } while (*c_.running);
  }

 private:
  template <size_t N>
  void SendCommand(const std::array<uint8_t, N>& command) {
    c_.socket->SendTo(command.data(), command.size(), c_.serverAddress);
  }

  // A JoinRequest at the start and whenever more than JoinIntervalMs have passed since the last
  // JoinRequest or SlotAck.
  void KeepJoined() {
    if (joined_ &&
        os::TicksSince(lastJoinOrAck_, c_.clock->TickCount()) <= protocol::JoinIntervalMs) {
      return;
    }
    SendCommand(protocol::JoinRequestDatagram);
    lastJoinOrAck_ = c_.clock->TickCount();
    joined_ = true;
  }

  // Handles every datagram waiting now. False when the sample table refused a sample.
  bool Drain() {
    while (*c_.running && c_.socket->IsReadable()) {
      net::SocketAddress from;
      const int length = c_.socket->ReceiveFrom(c_.datagram.data(), c_.datagram.size(), &from);
      if (length <= 0) continue;
      stats_.bytesReceived += static_cast<uint64_t>(length);
      const std::span<const uint8_t> datagram = c_.datagram.first(static_cast<size_t>(length));
      std::span<const uint8_t> chunks;
      if (protocol::ClassifyAtClient(datagram) == protocol::ClientMessage::kRouteDatagram) {
        protocol::RouteDatagram route;
        if (!(from == c_.routeSource) || !protocol::ParseRouteDatagram(datagram, &route)) {
          ++stats_.ignored;
          continue;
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
        if (!c_.buffer->AcceptChunk(chunk.header, chunk.bytes)) return false;
      }
    }
    return true;
  }

  // The SlotAck goes to the server before anything is relayed; the relays go in the order of
  // the peer entries, straight from the receive buffer.
  void AcknowledgeAndRelay(const protocol::RouteDatagram& route) {
    c_.socket->SendTo(route.slotContent.data(), protocol::SlotAckSize, c_.serverAddress);
    lastJoinOrAck_ = c_.clock->TickCount();
    for (uint32_t i = 0; i < route.peerCount; ++i) {
      const protocol::Peer peer = route.PeerAt(i);
      c_.socket->SendTo(route.slotContent.data(), route.slotContent.size(),
                        net::SocketAddress{peer.address, peer.port});
      ++stats_.relaysSent;
      stats_.bytesRelayed += route.slotContent.size();
    }
  }

  const ReceiveLoopContext& c_;
  ReceiveStats& stats_;
  bool joined_ = false;         // whether a JoinRequest was ever sent
  uint32_t lastJoinOrAck_ = 0;  // tick after the last JoinRequest or SlotAck
};

}  // namespace

void RunReceiveLoop(const ReceiveLoopContext& context, ReceiveStats* stats) {
  ReceiveLoop(context, stats).Run();
}

}  // namespace velmora::client
