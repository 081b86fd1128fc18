/*
 * Implements UdpSocket over a POSIX descriptor. OpenSystemUdpSocket creates an AF_INET datagram
 * socket and wraps it in SystemUdpSocket. Its methods copy SocketAddress into sockaddr_in with no
 * byte-order conversion, then call bind, sendto, recvfrom, poll or getsockname. Each method checks
 * the descriptor first, so after Close() every call fails, and interrupted system calls are
 * retried.
 */
#include "platform/net/udp_socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace velmora::net {
namespace {

sockaddr_in ToSockaddr(const SocketAddress& address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address.address;
  sa.sin_port = address.port;
  return sa;
}

class SystemUdpSocket final : public UdpSocket {
 public:
  explicit SystemUdpSocket(int fd) : fd_(fd) {}
  ~SystemUdpSocket() override { Close(); }
  SystemUdpSocket(const SystemUdpSocket&) = delete;
  SystemUdpSocket& operator=(const SystemUdpSocket&) = delete;

  bool Bind(const SocketAddress& local) override {
    if (fd_ < 0) return false;
    sockaddr_in sa = ToSockaddr(local);
    return bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  }

  int SendTo(const void* data, size_t length, const SocketAddress& to) override {
    if (fd_ < 0) return -1;
    sockaddr_in sa = ToSockaddr(to);
    ssize_t sent;
    do {
      // MSG_NOSIGNAL makes a failed send return -1 rather than raise SIGPIPE.
      sent = sendto(fd_, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                    sizeof sa);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? -1 : static_cast<int>(sent);
  }

  int ReceiveFrom(void* buffer, size_t capacity, SocketAddress* from) override {
    if (fd_ < 0) return -1;
    sockaddr_in sa{};
    socklen_t saLength = sizeof sa;
    ssize_t length;
    do {
      // MSG_TRUNC makes the result the datagram's real length, so a cut-off one is seen.
      length = recvfrom(fd_, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC,
                        reinterpret_cast<sockaddr*>(&sa), &saLength);
    } while (length < 0 && errno == EINTR);
    // With MSG_TRUNC an oversized datagram is still dequeued but reports its full length. For
    // example, 100 bytes into a 64-byte buffer returns 100, which becomes -1 here.
    if (length < 0 || static_cast<size_t>(length) > capacity) return -1;
    if (from != nullptr) *from = {sa.sin_addr.s_addr, sa.sin_port};
    return static_cast<int>(length);
  }

  bool WaitReadable(uint32_t timeoutMs) override {
    if (fd_ < 0) return false;
    using Steady = std::chrono::steady_clock;
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    uint32_t wait = timeoutMs;
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      // poll takes an int, so longer waits are capped at INT_MAX and the loop waits again.
      int ready = poll(&p, 1, static_cast<int>(wait > INT_MAX ? INT_MAX : wait));
      if (ready > 0) return (p.revents & POLLIN) != 0;
      // poll can time out before the deadline when the wait was capped or the remaining time was
      // rounded down, and then the loop polls again for what is left.
      if (ready == 0 && Steady::now() >= deadline) return false;
      // On EINTR the loop recomputes the remaining time instead of restarting the full wait.
      if (ready < 0 && errno != EINTR) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
      wait = left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
    }
  }

  std::optional<SocketAddress> LocalAddress() override {
    if (fd_ < 0) return std::nullopt;
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return std::nullopt;
    // Port 0 means the socket is neither bound nor has sent yet, so no address is reported.
    if (sa.sin_family != AF_INET || sa.sin_port == 0) return std::nullopt;
    return SocketAddress{sa.sin_addr.s_addr, sa.sin_port};
  }

  void Close() override {
    // Setting -1 makes a second Close() do nothing and every other call fail.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;  // owned; -1 once closed. Changed only by Close(), when no other call runs.
};

}  // namespace

std::unique_ptr<UdpSocket> OpenSystemUdpSocket() {
  // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return nullptr;
  return std::make_unique<SystemUdpSocket>(fd);
}

}  // namespace velmora::net
