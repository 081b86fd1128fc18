#include "tests/testing/killable_socket_factory.h"

#include <algorithm>
#include <optional>

namespace velmora::testing {
namespace {

// One socket of the factory: the wrapped socket, used only under the shared mutex and only
// while the factory has not been killed.
class KillableSocket final : public net::UdpSocket {
 public:
  KillableSocket(std::unique_ptr<net::UdpSocket> inner,
                 std::shared_ptr<KillableSocketFactory::Shared> shared)
      : inner_(std::move(inner)), shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    shared_->live.push_back(inner_.get());
  }
  ~KillableSocket() override {
    std::lock_guard lock(shared_->mutex);
    std::erase(shared_->live, inner_.get());
  }
  KillableSocket(const KillableSocket&) = delete;
  KillableSocket& operator=(const KillableSocket&) = delete;

  bool Bind(const net::SocketAddress& local) override {
    std::lock_guard lock(shared_->mutex);
    return !shared_->killed && inner_->Bind(local);
  }
  int SendTo(const void* data, size_t length, const net::SocketAddress& to) override {
    std::lock_guard lock(shared_->mutex);
    return shared_->killed ? -1 : inner_->SendTo(data, length, to);
  }
  int ReceiveFrom(void* buffer, size_t capacity, net::SocketAddress* from) override {
    std::lock_guard lock(shared_->mutex);
    return shared_->killed ? -1 : inner_->ReceiveFrom(buffer, capacity, from);
  }
  // The lock is held across the wait too: only the handshake waits with a time-out, and Kill()
  // may wait for it rather than close a socket under a select.
  bool WaitReadable(uint32_t timeoutMs) override {
    std::lock_guard lock(shared_->mutex);
    return !shared_->killed && inner_->WaitReadable(timeoutMs);
  }
  std::optional<net::SocketAddress> LocalAddress() override {
    std::lock_guard lock(shared_->mutex);
    return shared_->killed ? std::nullopt : inner_->LocalAddress();
  }
  void Close() override {
    std::lock_guard lock(shared_->mutex);
    inner_->Close();
  }

 private:
  const std::unique_ptr<net::UdpSocket> inner_;
  const std::shared_ptr<KillableSocketFactory::Shared> shared_;
};

}  // namespace

KillableSocketFactory::KillableSocketFactory(net::SocketFactory* inner)
    : inner_(inner), shared_(std::make_shared<Shared>()) {}

std::unique_ptr<net::UdpSocket> KillableSocketFactory::CreateUdpSocket() {
  std::unique_ptr<net::UdpSocket> inner = inner_->CreateUdpSocket();
  if (inner == nullptr) return nullptr;
  return std::make_unique<KillableSocket>(std::move(inner), shared_);
}

void KillableSocketFactory::Kill() {
  std::lock_guard lock(shared_->mutex);
  shared_->killed = true;
  for (net::UdpSocket* socket : shared_->live) socket->Close();
}

std::vector<net::SocketAddress> KillableSocketFactory::LocalAddresses() {
  std::vector<net::SocketAddress> addresses;
  std::lock_guard lock(shared_->mutex);
  for (net::UdpSocket* socket : shared_->live) {
    if (std::optional<net::SocketAddress> local = socket->LocalAddress()) {
      addresses.push_back(*local);
    }
  }
  return addresses;
}

}  // namespace velmora::testing
