// TestPeer: a UDP socket on 127.0.0.1 that plays one client of a broadcast channel in tests. It
// sends the client's datagrams and collects what the channel sent to it, without relaying.
//
// Sync() is the way to know what the channel has sent so far: the peer asks for the media
// types and gathers every datagram that arrives before the answer. The request and the answer
// travel in order with the peer's other datagrams, so when the answer is in, the channel has
// handled everything the peer sent before, and everything the channel sent to the peer before
// handling the request has arrived.
//
// Ownership: the peer owns its socket. Thread safety: one thread uses a peer at a time.
#ifndef VELMORA_SERVER_ENGINE_TESTING_TEST_PEER_H_
#define VELMORA_SERVER_ENGINE_TESTING_TEST_PEER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/net/testing/loopback.h"
#include "protocol/commands.h"
#include "protocol/route_datagram.h"
#include "protocol/slot_ack.h"

namespace velmora::server::testing {

// A RouteDatagram as a peer received it.
struct ReceivedRoute {
  std::vector<protocol::Peer> peers;
  std::vector<uint8_t> content;
};

inline std::optional<ReceivedRoute> ParseReceivedRoute(std::span<const uint8_t> datagram) {
  protocol::RouteDatagram route;
  if (!protocol::ParseRouteDatagram(datagram, &route)) return std::nullopt;
  ReceivedRoute received;
  for (size_t i = 0; i < route.peerCount; ++i) received.peers.push_back(route.PeerAt(i));
  received.content.assign(route.slotContent.begin(), route.slotContent.end());
  return received;
}

class TestPeer {
 public:
  // A peer of the channel at `server` that answers MediaTypesRequests with `reply`.
  TestPeer(const net::SocketAddress& server, std::vector<uint8_t> reply)
      : server_(server), reply_(std::move(reply)), socket_(net::testing::BoundLoopbackSocket()) {
    if (socket_) {
      if (std::optional<net::SocketAddress> local = socket_->LocalAddress()) address_ = *local;
    }
  }

  bool ok() const { return socket_ != nullptr && address_.port != 0; }
  const net::SocketAddress& address() const { return address_; }
  protocol::Peer peer() const { return {address_.address, address_.port}; }
  net::UdpSocket& socket() { return *socket_; }

  void Send(std::span<const uint8_t> bytes) {
    socket_->SendTo(bytes.data(), bytes.size(), server_);
  }
  void Join() { Send(protocol::JoinRequestDatagram); }
  void Leave() { Send(protocol::LeaveNoticeDatagram); }
  void Ack(std::span<const uint8_t> slotContent) { Send(slotContent.first(protocol::SlotAckSize)); }

  // Everything the channel sent to this peer before it handled a MediaTypesRequest sent now,
  // the answer left out; nullopt when no answer came in time.
  std::optional<std::vector<std::vector<uint8_t>>> Sync() {
    Send(protocol::MediaTypesRequestDatagram);
    std::vector<std::vector<uint8_t>> before;
    while (true) {
      std::optional<std::vector<uint8_t>> got = net::testing::Receive(*socket_);
      if (!got) return std::nullopt;
      if (*got == reply_) return before;
      before.push_back(std::move(*got));
    }
  }

  // Sync(), keeping only the RouteDatagrams; nullopt also when something else arrived.
  std::optional<std::vector<ReceivedRoute>> SyncRoutes() {
    std::optional<std::vector<std::vector<uint8_t>>> datagrams = Sync();
    if (!datagrams) return std::nullopt;
    std::vector<ReceivedRoute> routes;
    for (const std::vector<uint8_t>& datagram : *datagrams) {
      std::optional<ReceivedRoute> route = ParseReceivedRoute(datagram);
      if (!route) return std::nullopt;
      routes.push_back(std::move(*route));
    }
    return routes;
  }

 private:
  net::SocketAddress server_;
  std::vector<uint8_t> reply_;
  std::unique_ptr<net::UdpSocket> socket_;
  net::SocketAddress address_;
};

}  // namespace velmora::server::testing

#endif  // VELMORA_SERVER_ENGINE_TESTING_TEST_PEER_H_
