// Helpers for tests that pass real datagrams over 127.0.0.1: bound receivers and waiting for
// arrivals with a generous time-out (the time-out only stops a broken test from hanging).
#ifndef VELMORA_PLATFORM_NET_TESTING_LOOPBACK_H_
#define VELMORA_PLATFORM_NET_TESTING_LOOPBACK_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/net/socket_address.h"
#include "platform/net/udp_socket.h"

namespace velmora::net::testing {

inline constexpr uint32_t kArrivalTimeoutMs = 30000;

inline SocketAddress Loopback(uint16_t networkPort = 0) {
  return {InetAddr("127.0.0.1"), networkPort};
}

// A system socket bound to 127.0.0.1 on a port of the system's choice; null on failure.
inline std::unique_ptr<UdpSocket> BoundLoopbackSocket() {
  std::unique_ptr<UdpSocket> socket = OpenSystemUdpSocket();
  if (!socket || !socket->Bind(Loopback())) return nullptr;
  return socket;
}

// Waits for the next datagram and returns its bytes; nullopt if none came in time or the
// receive failed.
inline std::optional<std::vector<uint8_t>> Receive(UdpSocket& socket, SocketAddress* from = nullptr,
                                                   uint32_t timeoutMs = kArrivalTimeoutMs) {
  if (!socket.WaitReadable(timeoutMs)) return std::nullopt;
  std::vector<uint8_t> buffer(65536);
  int length = socket.ReceiveFrom(buffer.data(), buffer.size(), from);
  if (length < 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(length));
  return buffer;
}

// Datagrams that carry one 32-bit sequence number.
inline int SendNumber(UdpSocket& socket, uint32_t number, const SocketAddress& to) {
  return socket.SendTo(&number, sizeof number, to);
}

inline std::optional<uint32_t> ReceiveNumber(UdpSocket& socket,
                                             uint32_t timeoutMs = kArrivalTimeoutMs) {
  std::optional<std::vector<uint8_t>> bytes = Receive(socket, nullptr, timeoutMs);
  if (!bytes || bytes->size() != sizeof(uint32_t)) return std::nullopt;
  uint32_t number;
  std::memcpy(&number, bytes->data(), sizeof number);
  return number;
}

}  // namespace velmora::net::testing

#endif  // VELMORA_PLATFORM_NET_TESTING_LOOPBACK_H_
