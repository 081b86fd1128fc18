// KillableSocketFactory: hands an engine sockets that the test can kill at any moment, the way a
// machine that crashes or drops off the network takes its sockets with it. Until then every call
// passes straight to a socket of the wrapped factory (the system's or an impairing one). Kill()
// closes every socket made so far, so its port stops existing, and from then on each of them
// fails every call as a closed socket does: nothing more is sent or received, LeaveNotices
// included.
//
// The factory also tells which local addresses its sockets have, so a test can send to an
// engine whose socket was never bound by hand.
//
// Ownership: the engine owns each socket; the factory must outlive them and the engine. The
// wrapped factory must outlive this one.
// Thread safety: the engine may use its sockets on any threads while the test calls Kill() or
// LocalAddresses(); one mutex, shared by the factory and its sockets, is held across each call
// into a wrapped socket (only the handshake waits with a time-out; every other call returns at
// once).
#ifndef VELMORA_TESTS_TESTING_KILLABLE_SOCKET_FACTORY_H_
#define VELMORA_TESTS_TESTING_KILLABLE_SOCKET_FACTORY_H_

#include <memory>
#include <mutex>
#include <vector>

#include "platform/net/socket_address.h"
#include "platform/net/socket_factory.h"
#include "platform/net/udp_socket.h"

namespace velmora::testing {

class KillableSocketFactory final : public net::SocketFactory {
 public:
  explicit KillableSocketFactory(net::SocketFactory* inner);
  ~KillableSocketFactory() override = default;
  KillableSocketFactory(const KillableSocketFactory&) = delete;
  KillableSocketFactory& operator=(const KillableSocketFactory&) = delete;

  std::unique_ptr<net::UdpSocket> CreateUdpSocket() override;

  // Closes every socket made so far and makes each fail from now on.
  void Kill();
  // The local addresses of the live sockets made so far, in the order they were made; a socket
  // not yet bound and never used for sending is left out.
  std::vector<net::SocketAddress> LocalAddresses();

  // What the factory and its sockets share; public only so that the sockets can name it.
  struct Shared {
    std::mutex mutex;
    bool killed = false;                // guarded by mutex
    std::vector<net::UdpSocket*> live;  // the wrapped sockets not yet destroyed; by mutex
  };

 private:
  net::SocketFactory* const inner_;
  const std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_TESTING_KILLABLE_SOCKET_FACTORY_H_
