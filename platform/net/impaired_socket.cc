/*
 * SendTo asks the Impairment for each datagram's fate. It then sends the copies at once, passes
 * them to EmitLocked, or queues them in delayed_ by due time. The timer thread emits due copies
 * and sends held-back ones whose hold has run out, then sleeps until the earliest deadline. Close
 * stops the thread and flushes both queues before closing the wrapped socket.
 */
#include "platform/net/impaired_socket.h"

#include <limits>

namespace velmora::net {

ImpairedSocket::ImpairedSocket(std::unique_ptr<UdpSocket> inner, const ImpairmentConfig& config,
                               uint64_t seed)
    : inner_(std::move(inner)), impairment_(config, seed) {
  const ImpairmentConfig& clamped = impairment_.config();
  if (clamped.maxDelayMs > 0 || clamped.reorderRate > 0) {
    timer_ = std::thread([this] { TimerLoop(); });
  }
}

ImpairedSocket::~ImpairedSocket() { Close(); }

int ImpairedSocket::SendTo(const void* data, size_t length, const SocketAddress& to) {
  std::lock_guard lock(mutex_);
  if (closed_) return -1;
  const ImpairmentDecision decision = impairment_.Next();
  const Steady::time_point now = Steady::now();
  // The result is fixed before the decision is applied. With zero copies the loop does not run and
  // `length` is returned; a length above INT_MAX returns -1.
  int result = length > std::numeric_limits<int>::max() ? -1 : static_cast<int>(length);
  bool queued = false;
  for (int copy = 0; copy < decision.copies; ++copy) {
    const uint32_t delay = decision.delayMs[copy];
    if (delay == 0 && !decision.heldBack) {
      int sent = inner_->SendTo(data, length, to);
      if (copy == 0) result = sent;
      // Putting this copy on the wire lets every earlier held-back datagram follow it, which makes
      // those datagrams arrive out of order.
      ReleaseHeldLocked();
      continue;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    Datagram datagram{to, std::vector<uint8_t>(bytes, bytes + length), decision.heldBack, {}};
    if (delay == 0) {
      EmitLocked(std::move(datagram), now);
    } else {
      delayed_.emplace(now + std::chrono::milliseconds(delay), std::move(datagram));
    }
    queued = true;
  }
  if (queued) wake_.notify_one();
  return result;
}

void ImpairedSocket::EmitLocked(Datagram datagram, Steady::time_point now) {
  if (datagram.heldBack) {
    // The hold starts when the datagram would have gone out, so a delayed held-back copy waits its
    // delay plus up to maxHoldMs.
    datagram.holdUntil = now + std::chrono::milliseconds(impairment_.config().maxHoldMs);
    held_.push_back(std::move(datagram));
    return;
  }
  inner_->SendTo(datagram.bytes.data(), datagram.bytes.size(), datagram.to);
  ReleaseHeldLocked();
}

void ImpairedSocket::ReleaseHeldLocked() {
  for (const Datagram& datagram : held_) {
    inner_->SendTo(datagram.bytes.data(), datagram.bytes.size(), datagram.to);
  }
  held_.clear();
}

void ImpairedSocket::TimerLoop() {
  std::unique_lock lock(mutex_);
  while (!closed_) {
    const Steady::time_point now = Steady::now();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      Datagram datagram = std::move(delayed_.begin()->second);
      delayed_.erase(delayed_.begin());
      EmitLocked(std::move(datagram), now);
    }
    // held_ is also ordered by holdUntil: every entry gets the current time plus the same
    // maxHoldMs, under mutex_, so only the front needs checking.
    while (!held_.empty() && held_.front().holdUntil <= now) {
      inner_->SendTo(held_.front().bytes.data(), held_.front().bytes.size(), held_.front().to);
      held_.pop_front();
    }

    Steady::time_point next = Steady::time_point::max();
    if (!delayed_.empty()) next = delayed_.begin()->first;
    if (!held_.empty() && held_.front().holdUntil < next) next = held_.front().holdUntil;
    if (next == Steady::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, next);
    }
  }
}

void ImpairedSocket::Close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  wake_.notify_all();
  // The join happens outside the lock, because the timer thread needs mutex_ to see closed_ and
  // leave.
  if (timer_.joinable()) timer_.join();
  {
    std::lock_guard lock(mutex_);
    // These copies bypass EmitLocked, so any held-back ones among them go out at once, in due
    // order.
    for (auto& [due, datagram] : delayed_) {
      inner_->SendTo(datagram.bytes.data(), datagram.bytes.size(), datagram.to);
    }
    delayed_.clear();
    ReleaseHeldLocked();
  }
  inner_->Close();
}

std::unique_ptr<UdpSocket> ImpairedSocketFactory::CreateUdpSocket() {
  std::unique_ptr<UdpSocket> inner = inner_->CreateUdpSocket();
  if (!inner) return nullptr;
  const uint64_t n = created_.fetch_add(1);
  // Spreads (seed, n) over the whole seed space; the Impairment mixes it further.
  const uint64_t seed = seed_ ^ ((n + 1) * 0xD1B54A32D192ED03ull);
  return std::make_unique<ImpairedSocket>(std::move(inner), config_, seed);
}

}  // namespace velmora::net
