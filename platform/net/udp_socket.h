// One IPv4 UDP socket: the calls the engines make on it (bind, send to, receive from, "is a
// datagram waiting?", close), as an interface so that a test can put an impairing layer under an
// engine (impaired_socket.h). OpenSystemUdpSocket() gives the real one.
//
// Addresses and ports are in network byte order (socket_address.h). Results of the calls are
// plain values: -1 or false on failure, with no error codes.
//
// Thread safety: one thread may send while another receives or waits; Close() and destruction
// only when no other call on the socket is in progress. The owner of the object owns the socket.
#ifndef VELMORA_PLATFORM_NET_UDP_SOCKET_H_
#define VELMORA_PLATFORM_NET_UDP_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/net/socket_address.h"

namespace velmora::net {

class UdpSocket {
 public:
  virtual ~UdpSocket() = default;  // closes the socket

  // Binds to a local address and port (0 for any). False on failure, e.g. the port is in use.
  // A socket that is never bound gets an ephemeral port at its first send.
  virtual bool Bind(const SocketAddress& local) = 0;

  // Sends one datagram of `length` bytes to `to`. Returns the bytes sent or -1.
  virtual int SendTo(const void* data, size_t length, const SocketAddress& to) = 0;

  // Takes one waiting datagram into `buffer` and, if `from` is not null, its source. Returns
  // its length (0 for an empty datagram), or -1 when nothing waits (it never blocks) or on
  // failure. A datagram longer than `capacity` is taken off the socket and reported as -1, so
  // that nobody parses a cut-off datagram.
  virtual int ReceiveFrom(void* buffer, size_t capacity, SocketAddress* from) = 0;

  // True when a datagram waits now or arrives within `timeoutMs`; 0 only looks (the zero
  // time-out select of the engines' loops).
  virtual bool WaitReadable(uint32_t timeoutMs) = 0;

  // The local address and port, once bound or after the first send; nullopt before or on
  // failure. Tests bind to port 0 and read here which port they got.
  virtual std::optional<SocketAddress> LocalAddress() = 0;

  // Closes the socket; every later call fails. Closing twice is harmless.
  virtual void Close() = 0;

  bool IsReadable() { return WaitReadable(0); }
};

// A new unbound AF_INET/SOCK_DGRAM socket of the system; null on failure.
std::unique_ptr<UdpSocket> OpenSystemUdpSocket();

}  // namespace velmora::net

#endif  // VELMORA_PLATFORM_NET_UDP_SOCKET_H_
