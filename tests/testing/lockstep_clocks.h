// LockstepClocks: the time of a whole system under test, when every engine (a server's network
// thread, each client's receive thread) runs on a ManualClock of its own. Advance() moves every
// clock by the same amount, so the engines agree on how much time passed although each counts
// from its own start; WaitForPasses() then waits until each engine's loop has run a whole pass
// that saw the new time. A test that alternates the two lets time run faster than the real one
// where the machine is quick, and no faster than the slowest engine where it is not, so a
// loaded machine slows a test down instead of making engines miss their turns.
//
// Ownership: the clocks are lent; a clock must be detached before it is destroyed.
// Thread safety: any thread may attach and detach while another advances and waits; mutex_
// guards the list and is held through a whole WaitForPasses(), so Detach() returns only when no
// wait on the clock is in progress.
#ifndef VELMORA_TESTS_TESTING_LOCKSTEP_CLOCKS_H_
#define VELMORA_TESTS_TESTING_LOCKSTEP_CLOCKS_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/os/testing/manual_clock.h"

namespace velmora::testing {

class LockstepClocks {
 public:
  void Attach(os::testing::ManualClock* clock) {
    std::lock_guard lock(mutex_);
    clocks_.push_back(clock);
  }
  void Detach(os::testing::ManualClock* clock) {
    std::lock_guard lock(mutex_);
    std::erase(clocks_, clock);
  }

  // Moves every attached clock forward by `ms`.
  void Advance(uint32_t ms) {
    std::lock_guard lock(mutex_);
    for (os::testing::ManualClock* clock : clocks_) clock->Advance(ms);
  }

  // Waits until the loop of every attached clock has run a whole pass that began after this
  // call (two more sleeps, see manual_clock.h). False when some loop did not get there within
  // `patience` of real time: it has stopped or hangs.
  bool WaitForPasses(std::chrono::milliseconds patience) {
    std::lock_guard lock(mutex_);
    std::vector<uint64_t> counts;
    for (os::testing::ManualClock* clock : clocks_) counts.push_back(clock->Sleeps());
    for (size_t i = 0; i < clocks_.size(); ++i) {
      if (!clocks_[i]->WaitForSleeps(counts[i] + 2, patience)) return false;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<os::testing::ManualClock*> clocks_;  // guarded by mutex_
};

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_TESTING_LOCKSTEP_CLOCKS_H_
