// ReceiveLoop: the client's receive thread. It joins the server and keeps the client alive,
// acknowledges and relays each RouteDatagram to the other members of its route before it stores
// anything, cuts every datagram into chunks for the sample buffer, and lets the buffer hand on
// what is due. It never resends anything itself and never waits on the socket: it paces itself
// with a 10 ms sleep.
//
// RouteDatagrams are taken only from `routeSource`, the address and port the server's
// MediaTypesReply came from: anyone else could make this client relay up to 99 copies of a
// datagram to addresses of their choosing. RelayDatagrams come from other members and are taken
// from anyone.
//
// Thread safety: Run() is the thread's body; the socket's receive side, the datagram buffer and
// the sample buffer belong to it while it runs. `running` is cleared by the owner, which then
// joins the thread.
#ifndef VELMORA_CLIENT_ENGINE_RECEIVE_LOOP_H_
#define VELMORA_CLIENT_ENGINE_RECEIVE_LOOP_H_

#include <atomic>
#include <cstdint>
#include <span>

#include "client/engine/sample_buffer.h"
#include "platform/net/socket_address.h"
#include "platform/net/udp_socket.h"
#include "platform/os/clock.h"

namespace velmora::client {

struct ReceiveLoopContext {
  net::UdpSocket* socket;
  net::SocketAddress serverAddress;  // where JoinRequests, SlotAcks and LeaveNotices go
  net::SocketAddress routeSource;    // the only sender whose RouteDatagrams are taken
  os::Clock* clock;
  SampleBuffer* buffer;
  std::span<uint8_t> datagram;  // DatagramMax bytes
  std::atomic<bool>* running;
};

// Counters for observers (the headless viewer); atomic, written by the receive thread only.
struct ReceiveStats {
  std::atomic<uint64_t> bytesReceived{0};  // every datagram taken off the socket
  std::atomic<uint64_t> bytesRelayed{0};   // RelayDatagrams this client sent
  std::atomic<uint64_t> routeDatagrams{0};
  std::atomic<uint64_t> relayDatagrams{0};
  std::atomic<uint64_t> relaysSent{0};
  std::atomic<uint64_t> chunks{0};
  std::atomic<uint64_t> ignored{0};  // datagrams too short, malformed or from a stranger
  std::atomic<bool> refused{false};  // the sample table refused a sample: the thread ended
};

// Runs until `running` is cleared, or until the sample table refuses a sample (then it sends a
// LeaveNotice and returns at once).
void RunReceiveLoop(const ReceiveLoopContext& context, ReceiveStats* stats);

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_ENGINE_RECEIVE_LOOP_H_
