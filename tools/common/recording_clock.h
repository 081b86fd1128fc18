// RecordingClock: a Clock that passes the system's time through and remembers, per thread, the
// last tick it gave out. The headless broadcaster reads after each AddSample the tick that the
// sample's chunks carry, without reaching into the engine.
//
// Thread safety: any thread; the remembered tick is the calling thread's own.
#ifndef VELMORA_TOOLS_COMMON_RECORDING_CLOCK_H_
#define VELMORA_TOOLS_COMMON_RECORDING_CLOCK_H_

#include "platform/os/clock.h"

namespace velmora::tools {

class RecordingClock final : public os::Clock {
 public:
  uint32_t TickCount() override {
    lastTick_ = os::TickCount();
    return lastTick_;
  }
  void Sleep(uint32_t ms) override { os::SleepMs(ms); }
  // The tick this thread was last given.
  static uint32_t LastTickOfThisThread() { return lastTick_; }

 private:
  static thread_local uint32_t lastTick_;
};

inline thread_local uint32_t RecordingClock::lastTick_ = 0;

}  // namespace velmora::tools

#endif  // VELMORA_TOOLS_COMMON_RECORDING_CLOCK_H_
