#include "platform/os/clock.h"

#include <chrono>
#include <thread>

namespace velmora::os {
namespace {

using Steady = std::chrono::steady_clock;

Steady::time_point ProcessStart() {
  static const Steady::time_point start = Steady::now();
  return start;
}

// Fixes the origin while the program loads, so that the first reader does not become time 0.
[[maybe_unused]] const Steady::time_point kOriginAtLoad = ProcessStart();

}  // namespace

uint32_t TickCount() {
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - ProcessStart());
  return static_cast<uint32_t>(static_cast<uint64_t>(elapsed.count()));
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t SystemClock::TickCount() { return os::TickCount(); }

void SystemClock::Sleep(uint32_t ms) { SleepMs(ms); }

}  // namespace velmora::os
