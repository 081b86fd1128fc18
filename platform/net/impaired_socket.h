// A UDP socket that loses, delays, duplicates and reorders what it sends, for tests and
// benchmarks: a seeded stand-in for a bad network where the kernel offers none.
//
// ImpairedSocket wraps a real socket (a decorator), so real datagrams still flow, over loopback
// in tests. Only sending is impaired; receiving passes straight through, so impairing every
// socket of a test impairs every path once. Each datagram's fate comes from an Impairment
// (impairment.h) in send order:
//  - a dropped datagram is not sent (SendTo still reports it sent, as a network would);
//  - each copy without delay and not held back goes out inside SendTo;
//  - a delayed copy is queued and sent by the socket's timer thread when due;
//  - a held-back datagram goes out right after the next datagram this socket puts on the wire,
//    or after maxHoldMs if none follows.
// Close() sends at once whatever is still queued or held: those datagrams had left the program
// already and would still arrive. Timing uses the real monotonic clock, not an engine's Clock.
//
// Ownership and threads: the socket owns the wrapped socket and, when its settings have delays
// or reordering, one timer thread that Close() (or destruction) stops and joins. mutex_ guards
// the queues and the Impairment and is held while datagrams are handed to the wrapped socket, by
// SendTo and by the timer thread alike; receiving takes no lock.
#ifndef VELMORA_PLATFORM_NET_IMPAIRED_SOCKET_H_
#define VELMORA_PLATFORM_NET_IMPAIRED_SOCKET_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/impairment.h"
#include "platform/net/socket_factory.h"
#include "platform/net/udp_socket.h"

namespace velmora::net {

class ImpairedSocket final : public UdpSocket {
 public:
  // `inner` must not be null.
  ImpairedSocket(std::unique_ptr<UdpSocket> inner, const ImpairmentConfig& config, uint64_t seed);
  ~ImpairedSocket() override;
  ImpairedSocket(const ImpairedSocket&) = delete;
  ImpairedSocket& operator=(const ImpairedSocket&) = delete;

  bool Bind(const SocketAddress& local) override { return inner_->Bind(local); }
  // Returns `length` for a datagram dropped or queued, else the wrapped socket's result for its
  // first copy; -1 after Close().
  int SendTo(const void* data, size_t length, const SocketAddress& to) override;
  int ReceiveFrom(void* buffer, size_t capacity, SocketAddress* from) override {
    return inner_->ReceiveFrom(buffer, capacity, from);
  }
  bool WaitReadable(uint32_t timeoutMs) override { return inner_->WaitReadable(timeoutMs); }
  std::optional<SocketAddress> LocalAddress() override { return inner_->LocalAddress(); }
  void Close() override;

 private:
  using Steady = std::chrono::steady_clock;

  struct Datagram {
    SocketAddress to;
    std::vector<uint8_t> bytes;
    bool heldBack = false;
    Steady::time_point holdUntil;  // for a held-back datagram: when it goes out anyway
  };

  // Puts a datagram whose delay is over on the wire, or holds it back. Needs mutex_.
  void EmitLocked(Datagram datagram, Steady::time_point now);
  // Sends every held-back datagram, oldest first. Needs mutex_.
  void ReleaseHeldLocked();
  void TimerLoop();

  const std::unique_ptr<UdpSocket> inner_;  // sends under mutex_; receives without it
  std::mutex mutex_;
  std::condition_variable wake_;  // tells the timer thread of new work or of closing
  Impairment impairment_;         // guarded by mutex_
  // Delayed copies by due time; equal times keep their order. Guarded by mutex_.
  std::multimap<Steady::time_point, Datagram> delayed_;
  std::deque<Datagram> held_;  // held-back datagrams, oldest first; guarded by mutex_
  bool closed_ = false;        // guarded by mutex_
  std::thread timer_;          // runs TimerLoop when delays or reordering are set
};

// Makes every socket it creates an ImpairedSocket over a socket of `inner`, all with the same
// settings. The n-th socket created gets a seed derived from (seed, n), so sockets differ from
// one another but each repeats across runs that create them in the same order.
class ImpairedSocketFactory final : public SocketFactory {
 public:
  // `inner` must outlive this factory.
  ImpairedSocketFactory(SocketFactory* inner, const ImpairmentConfig& config, uint64_t seed)
      : inner_(inner), config_(config), seed_(seed) {}

  std::unique_ptr<UdpSocket> CreateUdpSocket() override;

 private:
  SocketFactory* const inner_;
  const ImpairmentConfig config_;
  const uint64_t seed_;
  std::atomic<uint64_t> created_{0};
};

}  // namespace velmora::net

#endif  // VELMORA_PLATFORM_NET_IMPAIRED_SOCKET_H_
