// Where engines get their sockets. An engine takes a SocketFactory* from its creator, who keeps
// it alive for the engine's life: the programs hand in SystemSocketFactory, tests and benchmarks
// may hand in an ImpairedSocketFactory (impaired_socket.h) instead.
//
// Thread safety: CreateUdpSocket() may be called from any thread.
#ifndef VELMORA_PLATFORM_NET_SOCKET_FACTORY_H_
#define VELMORA_PLATFORM_NET_SOCKET_FACTORY_H_

#include <memory>

#include "platform/net/udp_socket.h"

namespace velmora::net {

class SocketFactory {
 public:
  virtual ~SocketFactory() = default;
  // A new unbound UDP socket, owned by the caller; null on failure.
  virtual std::unique_ptr<UdpSocket> CreateUdpSocket() = 0;
};

// The system's sockets (OpenSystemUdpSocket). Has no state.
class SystemSocketFactory final : public SocketFactory {
 public:
  std::unique_ptr<UdpSocket> CreateUdpSocket() override { return OpenSystemUdpSocket(); }
};

// One SystemSocketFactory for the whole process, for engines that were given no factory.
inline SocketFactory* TheSystemSocketFactory() {
  static SystemSocketFactory sockets;
  return &sockets;
}

}  // namespace velmora::net

#endif  // VELMORA_PLATFORM_NET_SOCKET_FACTORY_H_
