// The millisecond tick count and sleeping, and the Clock interface through which the network
// engines read both, so that tests can move time instead of waiting for it.
//
// TickCount() counts milliseconds of the monotonic clock from the start of the process,
// truncated to 32 bits: it wraps after 49.7 days of one run. Every comparison of two ticks takes
// their difference modulo 2^32 (TicksSince), never their order.
//
// Thread safety: every function here may be called from any thread. SystemClock has no state.
#ifndef VELMORA_PLATFORM_OS_CLOCK_H_
#define VELMORA_PLATFORM_OS_CLOCK_H_

#include <cstdint>

namespace velmora::os {

// Milliseconds since the process started, modulo 2^32.
uint32_t TickCount();

// Blocks the calling thread for at least `ms` milliseconds.
void SleepMs(uint32_t ms);

// Milliseconds from tick `earlier` to tick `now`, correct across one wrap of the count.
inline constexpr uint32_t TicksSince(uint32_t earlier, uint32_t now) { return now - earlier; }

// The time source of an engine. Engines take a Clock* that the caller keeps alive for the
// engine's whole life; implementations must be callable from several threads at once.
class Clock {
 public:
  virtual ~Clock() = default;
  // The current tick, in the sense of TickCount().
  virtual uint32_t TickCount() = 0;
  // Waits `ms` milliseconds of this clock's time.
  virtual void Sleep(uint32_t ms) = 0;
};

// The real clock: TickCount() and SleepMs().
class SystemClock final : public Clock {
 public:
  uint32_t TickCount() override;
  void Sleep(uint32_t ms) override;
};

// One SystemClock for the whole process, for engines that were given no clock of their own.
inline Clock* TheSystemClock() {
  static SystemClock clock;
  return &clock;
}

}  // namespace velmora::os

#endif  // VELMORA_PLATFORM_OS_CLOCK_H_
