// A Clock for tests whose time moves only when the test says so.
//
// The test sets or advances the tick; the engine under test reads it from its own threads.
// Sleep() does not move the time: it counts the call, wakes anyone waiting in WaitForSleeps()
// and then really sleeps the requested milliseconds, so an engine's loop keeps its pace without
// spinning. Counting sleeps lets a test wait for an engine to finish a pass instead of guessing
// how long a pass takes: take Sleeps() after an Advance(); once the count has grown by 2 beyond
// that value, a loop that sleeps once per pass has run a whole pass that began after the
// Advance(), and so has read the new time. (Taking the count before the Advance() is not enough:
// the loop may sleep twice while the test thread is paused between the two calls.)
//
// Thread safety: every member may be called from any thread; all state is guarded by mutex_.
#ifndef VELMORA_PLATFORM_OS_TESTING_MANUAL_CLOCK_H_
#define VELMORA_PLATFORM_OS_TESTING_MANUAL_CLOCK_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/os/clock.h"

namespace velmora::os::testing {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(uint32_t start = 0) : now_(start) {}

  uint32_t TickCount() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void Sleep(uint32_t ms) override {
    {
      std::lock_guard lock(mutex_);
      ++sleeps_;
    }
    slept_.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  void Set(uint32_t tick) {
    std::lock_guard lock(mutex_);
    now_ = tick;
  }

  // Moves the time forward; the tick wraps modulo 2^32 like the real one.
  void Advance(uint32_t ms) {
    std::lock_guard lock(mutex_);
    now_ += ms;
  }

  // Number of Sleep() calls begun so far.
  uint64_t Sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  // Waits until at least `count` Sleep() calls have begun. Returns false if `timeout` of real
  // time passed first (the timeout only stops a broken test from hanging).
  bool WaitForSleeps(uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return slept_.wait_for(lock, timeout, [&] { return sleeps_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable slept_;  // notified after each Sleep() is counted
  uint32_t now_;                   // guarded by mutex_
  uint64_t sleeps_ = 0;            // guarded by mutex_
};

}  // namespace velmora::os::testing

#endif  // VELMORA_PLATFORM_OS_TESTING_MANUAL_CLOCK_H_
