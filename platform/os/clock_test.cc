/*
 * Tests the tick arithmetic and both clocks. TicksSince is checked with modulo-2^32 differences,
 * including values across the wrap, and SystemClock against real sleeping. ManualClock is checked
 * through the Clock interface, including a background loop that reads the tick and sleeps once per
 * pass while the test advances the time.
 */
#include "platform/os/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/os/testing/manual_clock.h"

namespace velmora::os {
namespace {

using testing::ManualClock;

TEST(TicksSinceTest, DifferencesAreTakenModulo2To32) {
  struct Case {
    uint32_t earlier;
    uint32_t now;
    uint32_t expected;
  };
  // For example, from 0xFFFFFF00 to 0x100 there are 0x100 ticks up to the wrap and 0x100 after it,
  // 0x200 in all.
  const Case cases[] = {
      {0, 0, 0},           {10, 5010, 5000},    {0xFFFFFF00u, 0x100u, 0x200u},  // across the wrap
      {0xFFFFFFFFu, 0, 1}, {5, 4, 0xFFFFFFFFu},  // a tick from the "future" looks 49.7 days old,
                                                 // never negative
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TicksSince(c.earlier, c.now), c.expected) << c.earlier << " -> " << c.now;
  }
}

TEST(SystemClockTest, TickCountAdvancesAtLeastTheTimeSlept) {
  SystemClock clock;
  const uint32_t before = clock.TickCount();
  clock.Sleep(20);
  EXPECT_GE(TicksSince(before, clock.TickCount()), 20u);
  // The free TickCount() is measured from the same `before`, so it must count from the same origin
  // as SystemClock.
  EXPECT_GE(TicksSince(before, TickCount()), 20u);
}

TEST(ManualClockTest, TimeWrapsThroughTheClockInterface) {
  ManualClock manual(0xFFFFFFF0u);
  Clock& clock = manual;
  const uint32_t start = clock.TickCount();
  EXPECT_EQ(start, 0xFFFFFFF0u);

  manual.Advance(0x20);
  EXPECT_EQ(clock.TickCount(), 0x10u);
  EXPECT_EQ(TicksSince(start, clock.TickCount()), 0x20u);
  // 0x20 ms across the wrap must not read as more than 5000 ms, although 0x10 is numerically below
  // 0xFFFFFFF0.
  EXPECT_FALSE(TicksSince(start, clock.TickCount()) > 5000);

  manual.Advance(5000);
  EXPECT_TRUE(TicksSince(start, clock.TickCount()) > 5000);

  // Set can move the time backwards; nothing keeps the manual tick monotonic.
  manual.Set(7);
  EXPECT_EQ(clock.TickCount(), 7u);
}

TEST(ManualClockTest, ALoopSeesAnAdvanceOnceItsSleepCountGrewByTwo) {
  ManualClock clock(1000);
  std::atomic<bool> running{true};
  std::atomic<uint32_t> seen{0};
  std::thread loop([&] {
    while (running) {
      seen = clock.TickCount();
      clock.Sleep(1);
    }
  });

  for (uint32_t step = 1; step <= 5; ++step) {
    const uint64_t sleeps = clock.Sleeps();
    clock.Advance(50000);
    ASSERT_TRUE(clock.WaitForSleeps(sleeps + 2, std::chrono::seconds(30)));
    // Each step adds 50000 to the start of 1000, so after step 3 the loop must have read 151000.
    EXPECT_EQ(seen.load(), 1000 + 50000 * step);
  }
  running = false;
  loop.join();
}

TEST(ManualClockTest, WaitForSleepsGivesUpWithoutSleepers) {
  ManualClock clock;
  EXPECT_FALSE(clock.WaitForSleeps(1, std::chrono::milliseconds(1)));
  clock.Sleep(0);
  // wait_for with a predicate checks it before waiting, so a count already reached returns true
  // even with a zero timeout.
  EXPECT_TRUE(clock.WaitForSleeps(1, std::chrono::milliseconds(0)));
  EXPECT_EQ(clock.Sleeps(), 1u);
  EXPECT_EQ(clock.TickCount(), 0u);  // sleeping does not move manual time
}

}  // namespace
}  // namespace velmora::os
