// NetworkThread: the work of a broadcast channel's network thread. Each pass drains the socket,
// handling every datagram (MediaTypesRequest, JoinRequest, LeaveNotice, SlotAck), then runs a
// dispatch pass that sends every closed slot to every route that has not acknowledged it, then
// sleeps 10 ms.
//
// Run() is the whole thread. HandleDatagram and DispatchPass are the two steps of a pass, public
// so that a driver without a socket to wait on (the datagram fuzzer) runs the very same code one
// datagram at a time; such a driver must be the channel's only user of the socket's receive
// side, `datagram`, `clients` and `rotation` (its thread stopped), exactly as the thread is.
//
// The object lends the channel, its client table and its socket, which must outlive it.
#ifndef VELMORA_SERVER_ENGINE_NETWORK_THREAD_H_
#define VELMORA_SERVER_ENGINE_NETWORK_THREAD_H_

#include <cstddef>
#include <cstdint>

#include "platform/net/socket_address.h"
#include "platform/net/udp_socket.h"
#include "server/engine/broadcast_channel.h"
#include "server/engine/client_table.h"
#include "server/engine/slot.h"

namespace velmora::server {

class NetworkThread {
 public:
  // The channel's `clients` and `socket` must exist.
  explicit NetworkThread(BroadcastChannel* channel)
      : channel_(*channel), clients_(*channel->clients), socket_(*channel->socket) {}

  // Passes until the channel's `running` is cleared.
  void Run();

  // Handles the first `length` bytes of the channel's `datagram`, received from `from` at tick
  // `now`, by length and first byte; answers a MediaTypesRequest through the same buffer.
  void HandleDatagram(size_t length, const net::SocketAddress& from, uint32_t now);

  // Sends every closed slot, oldest first, to every route that needs it now. Takes the
  // channel's `lock` for the whole pass.
  void DispatchPass();

 private:
  void Send(size_t length, const net::SocketAddress& to);
  void CountMembers();
  void Drain();
  void AnswerMediaTypes(const net::SocketAddress& to);
  bool Refresh(const net::SocketAddress& client, uint32_t now, int32_t* group);
  void Join(const net::SocketAddress& client, uint32_t now);
  int32_t ChooseRoute();
  void Acknowledge(const net::SocketAddress& client, uint32_t now);
  void SendToRoute(Slot& slot, int32_t route, int32_t first, int32_t last);

  BroadcastChannel& channel_;
  ClientTable& clients_;
  net::UdpSocket& socket_;
  // For CountMembers: whether a client joined, left or expired since the routes were counted.
  bool membersMayHaveMoved_ = true;
};

}  // namespace velmora::server

#endif  // VELMORA_SERVER_ENGINE_NETWORK_THREAD_H_
