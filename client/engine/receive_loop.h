// ReceiveLoop: the client's receive thread. It joins the server and keeps the client alive,
// acknowledges and relays each RouteDatagram to the other members of its route before it stores
// anything, cuts every datagram into chunks for the sample buffer, and lets the buffer hand on
// what is due. It never resends anything itself and never waits on the socket: it paces itself
// with a 10 ms sleep.
//
// RouteDatagrams are taken only from `routeSource`, the address and port the server's
// MediaTypesReply came from: anyone else could make this client relay copies of a datagram to
// as many addresses of their choosing as fit in one (over 1600). RelayDatagrams come from other
// members and are taken from anyone.
//
// Thread safety: Run() is the thread's body; the socket's receive side, the datagram buffer and
// the sample buffer belong to it while it runs. `running` is cleared by the owner, which then
// joins the thread.
#ifndef VELMORA_CLIENT_ENGINE_RECEIVE_LOOP_H_
#define VELMORA_CLIENT_ENGINE_RECEIVE_LOOP_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "client/engine/sample_buffer.h"
#include "platform/net/socket_address.h"
#include "platform/net/udp_socket.h"
#include "platform/os/clock.h"
#include "protocol/route_datagram.h"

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

// The thread's work, pass by pass. Run() is the whole thread; the steps of a pass are public so
// that a driver without a socket to wait on (the datagram fuzzer) can run the very same code one
// datagram at a time. The context and stats are lent, not copied, and must outlive the object.
class ReceiveLoop {
 public:
  ReceiveLoop(const ReceiveLoopContext& context, ReceiveStats* stats)
      : c_(context), stats_(*stats) {}

  // Passes until `running` is cleared or the sample table refuses a sample (then it sends a
  // LeaveNotice and returns at once).
  void Run();

  // Sends a JoinRequest at the first call and whenever more than JoinIntervalMs have passed
  // since the last JoinRequest or SlotAck.
  void KeepJoined();

  // Handles the first `length` bytes of the context's `datagram` buffer, received from `from`:
  // acknowledges and relays a RouteDatagram from `routeSource`, then hands every whole chunk to
  // the sample buffer. False when the sample table refused a sample: the caller then leaves
  // the server, as Run() does with its LeaveNotice.
  bool HandleDatagram(size_t length, const net::SocketAddress& from);

 private:
  template <size_t N>
  void SendCommand(const std::array<uint8_t, N>& command);
  bool Drain();
  void AcknowledgeAndRelay(const protocol::RouteDatagram& route);

  const ReceiveLoopContext& c_;
  ReceiveStats& stats_;
  bool joined_ = false;         // whether a JoinRequest was ever sent
  uint32_t lastJoinOrAck_ = 0;  // tick after the last JoinRequest or SlotAck
};

// ReceiveLoop(context, stats).Run(): the body of the receive thread.
void RunReceiveLoop(const ReceiveLoopContext& context, ReceiveStats* stats);

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_ENGINE_RECEIVE_LOOP_H_
