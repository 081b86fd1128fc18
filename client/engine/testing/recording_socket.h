// RecordingSocket: a UdpSocket for tests that passes every call on to a real socket and keeps a
// log of what was sent and received, in the order the engine made the calls. Datagrams still
// travel over loopback; the log adds what the far ends cannot see, such as the order of sends
// to different receivers or whether a send came before the first receive.
//
// Thread safety: the engine's thread makes the socket calls while the test's thread reads the
// log; the log is guarded by mutex_. The object owns the inner socket.
#ifndef VELMORA_CLIENT_ENGINE_TESTING_RECORDING_SOCKET_H_
#define VELMORA_CLIENT_ENGINE_TESTING_RECORDING_SOCKET_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/net/socket_address.h"
#include "platform/net/udp_socket.h"

namespace velmora::client::testing {

struct SocketEvent {
  enum class Kind { kSend, kReceive };
  Kind kind;
  net::SocketAddress peer;     // where a send went, where a received datagram came from
  std::vector<uint8_t> bytes;  // what was sent or received
};

class RecordingSocket final : public net::UdpSocket {
 public:
  explicit RecordingSocket(std::unique_ptr<net::UdpSocket> inner) : inner_(std::move(inner)) {}

  bool Bind(const net::SocketAddress& local) override { return inner_->Bind(local); }

  int SendTo(const void* data, size_t length, const net::SocketAddress& to) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    {
      std::lock_guard lock(mutex_);
      events_.push_back({SocketEvent::Kind::kSend, to, {bytes, bytes + length}});
    }
    return inner_->SendTo(data, length, to);
  }

  int ReceiveFrom(void* buffer, size_t capacity, net::SocketAddress* from) override {
    net::SocketAddress source;
    const int length = inner_->ReceiveFrom(buffer, capacity, &source);
    if (from != nullptr) *from = source;
    if (length >= 0) {
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      std::lock_guard lock(mutex_);
      events_.push_back({SocketEvent::Kind::kReceive, source, {bytes, bytes + length}});
    }
    return length;
  }

  bool WaitReadable(uint32_t timeoutMs) override {
    {
      std::lock_guard lock(mutex_);
      longestWait_ = std::max(longestWait_, timeoutMs);
    }
    return inner_->WaitReadable(timeoutMs);
  }

  std::optional<net::SocketAddress> LocalAddress() override { return inner_->LocalAddress(); }
  void Close() override { inner_->Close(); }

  std::vector<SocketEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The sends alone, in order.
  std::vector<SocketEvent> sends() const {
    std::vector<SocketEvent> result;
    for (SocketEvent& event : events()) {
      if (event.kind == SocketEvent::Kind::kSend) result.push_back(std::move(event));
    }
    return result;
  }
  // The longest time-out any WaitReadable call asked for.
  uint32_t longestWait() const {
    std::lock_guard lock(mutex_);
    return longestWait_;
  }

 private:
  std::unique_ptr<net::UdpSocket> inner_;
  mutable std::mutex mutex_;
  std::vector<SocketEvent> events_;  // guarded by mutex_
  uint32_t longestWait_ = 0;         // guarded by mutex_
};

}  // namespace velmora::client::testing

#endif  // VELMORA_CLIENT_ENGINE_TESTING_RECORDING_SOCKET_H_
