// The graph's reference clock reads the monotonic clock in 100 ns units, as GStreamer's
// system clock does in nanoseconds.
#include "platform/media/system_reference_clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include "platform/media/persist.h"

namespace velmora {
namespace {

// Reads the clock independently, building nanoseconds before dividing once; the result equals
// seconds times 10,000,000 plus nanoseconds over 100, because seconds times 1e9 is a multiple of
// 100.
REFERENCE_TIME MonotonicNowBy100ns() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec) / 100;
}

TEST(SystemReferenceClockTest, GetTimeIsTheMonotonicClockInHundredNanoseconds) {
  ComPtr<SystemReferenceClock> clock = SystemReferenceClock::Create();
  ASSERT_TRUE(clock);
  REFERENCE_TIME previous = 0;
  for (int i = 0; i < 1000; ++i) {
    const REFERENCE_TIME before = MonotonicNowBy100ns();
    REFERENCE_TIME time = 0;
    const HRESULT hr = clock->GetTime(&time);
    const REFERENCE_TIME after = MonotonicNowBy100ns();
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
    // hr must be S_FALSE exactly when the time equals the previous reading.
    EXPECT_EQ(hr == S_FALSE, time == previous);
    // The clock's reading must fall between two independent reads taken around it, and it must
    // never go backwards.
    EXPECT_LE(before, time);
    EXPECT_LE(time, after);
    EXPECT_GE(time, previous);
    previous = time;
  }
  EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);
}

TEST(SystemReferenceClockTest, OffersOnlyTheTime) {
  ComPtr<SystemReferenceClock> clock = SystemReferenceClock::Create();
  DWORD_PTR cookie = 1;
  EXPECT_EQ(clock->AdviseTime(0, 0, 0, &cookie), E_NOTIMPL);
  // The refusal still zeroes the cookie that was preset to 1.
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(clock->AdvisePeriodic(0, 1, 0, &cookie), E_NOTIMPL);
  EXPECT_EQ(clock->Unadvise(0), E_NOTIMPL);
  ComPtr<IReferenceClock> face;
  ASSERT_EQ(clock->QueryInterface(IID_IReferenceClock, face.PutVoid()), S_OK);
  // The pointer handed out is the object itself, cast to IReferenceClock.
  EXPECT_EQ(face.Get(), static_cast<IReferenceClock*>(clock.Get()));
  ComPtr<IUnknown> none;
  EXPECT_EQ(clock->QueryInterface(IID_IPersist, none.PutVoid()), E_NOINTERFACE);
}

}  // namespace
}  // namespace velmora
