// IPv4 socket addresses as the engines carry them, and the parsing of dotted address text.
//
// Address and port stay in network byte order exactly as they stand in a sockaddr_in: the
// datagrams and the server's client table store them raw, so they are never converted.
#ifndef VELMORA_PLATFORM_NET_SOCKET_ADDRESS_H_
#define VELMORA_PLATFORM_NET_SOCKET_ADDRESS_H_

#include <cstdint>

namespace velmora::net {

struct SocketAddress {
  uint32_t address = 0;  // IPv4 address, network byte order (sin_addr.s_addr); 0 = any
  uint16_t port = 0;     // UDP port, network byte order (sin_port); 0 = any

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// What InetAddr returns for text that is not an address. It is also the value of
// "255.255.255.255", which therefore cannot be told from an error.
inline constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;

// The system's inet_addr, with all its forms: "a.b.c.d", "a.b.c" (c fills 16 bits), "a.b"
// (b fills 24 bits) and "a" (32 bits); each part decimal, octal with a leading 0 or hex with
// 0x; trailing white space and whatever follows it are ignored. Returns the address in network
// byte order, or kInaddrNone for anything else, including a null pointer.
uint32_t InetAddr(const char* text);

}  // namespace velmora::net

#endif  // VELMORA_PLATFORM_NET_SOCKET_ADDRESS_H_
