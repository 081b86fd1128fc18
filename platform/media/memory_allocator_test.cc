/*
 * Tests MemoryAllocator through the class registry and IMemAllocator. It covers property checks,
 * Commit and Decommit rules, buffer layout, waiting in GetBuffer, pool lifetime while samples are
 * out, sample reuse and concurrent use. BufferWaiter runs GetBuffer on its own thread and reads
 * the kernel's per-thread status file to see that it sleeps, so wake-up tests start only once the
 * waiter is really blocked. Samples go back by dropping their last reference, as the allocator
 * expects.
 */
#include "platform/media/memory_allocator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/media/buffer_media_sample.h"
#include "platform/media/media_guids.h"

namespace velmora {
namespace {

// Long enough never to be reached by a working allocator on a loaded machine; it only keeps a
// broken one from hanging the test run.
constexpr auto kHangGuard = std::chrono::seconds(60);

class MemoryAllocatorTest : public ::testing::Test {
 protected:
  // Registers once for the suite; every allocator below comes from CoCreateInstance.
  static void SetUpTestSuite() { ASSERT_EQ(RegisterMemoryAllocator(), S_OK); }

  static ComPtr<IMemAllocator> NewAllocator() {
    ComPtr<IMemAllocator> allocator;
    EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMemAllocator, allocator.PutVoid()),
              S_OK);
    return allocator;
  }

  static ComPtr<IMemAllocator> CommittedAllocator(ALLOCATOR_PROPERTIES request) {
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ALLOCATOR_PROPERTIES actual{};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator->Commit(), S_OK);
    return allocator;
  }

  // Flags 0 waits, so tests call this only while a buffer is free.
  static ComPtr<IMediaSample> Take(IMemAllocator* allocator) {
    ComPtr<IMediaSample> sample;
    EXPECT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
    return sample;
  }
};

// GetBuffer on another thread, for the tests of waiting.
class BufferWaiter {
 public:
  explicit BufferWaiter(IMemAllocator* allocator)
      : allocator_(allocator), thread_([this] {
          tid_ = gettid();
          started_.count_down();
          IMediaSample* sample = nullptr;
          HRESULT hr = allocator_->GetBuffer(&sample, nullptr, nullptr, 0);
          // The Result keeps its own reference, so the one GetBuffer handed out is released below;
          // a null sample stays null.
          result_.set_value({hr, ComPtr<IMediaSample>(sample)});
          if (sample != nullptr) sample->Release();
        }) {
    // Blocks until tid_ is written.
    started_.wait();
  }
  // Joins only once GetBuffer has returned, so a test must wake the waiter before the waiter goes
  // out of scope.
  ~BufferWaiter() { thread_.join(); }

  // Returns once the waiter sleeps inside GetBuffer: between the latch and the end of its run
  // the thread blocks nowhere else. False if GetBuffer returned instead.
  bool WaitUntilBlocked() {
    const std::string path = "/proc/self/task/" + std::to_string(tid_) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < deadline) {
      // A GetBuffer that already returned never blocked, so the test's premise failed.
      if (future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return false;
      std::ifstream stat(path);
      std::string line;
      std::getline(stat, line);
      // The state letter follows ") "; the last ')' is searched because the thread name inside the
      // parentheses may hold spaces or parentheses.
      const size_t nameEnd = line.rfind(')');
      // 'S' is interruptible sleep, the state a condition variable wait leaves the thread in.
      if (nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'S') {
        return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

  struct Result {
    HRESULT hr;
    ComPtr<IMediaSample> sample;
  };
  // The waiter's outcome. A waiter still blocked after the hang guard is reported as a failure
  // and freed by `unblock`, which should wake it another way than the one under test.
  Result Wait(const std::function<void()>& unblock) {
    // On timeout the failure is recorded and unblock frees the thread, so get() and the join can
    // finish.
    if (future_.wait_for(kHangGuard) != std::future_status::ready) {
      ADD_FAILURE() << "GetBuffer did not return";
      unblock();
    }
    return future_.get();
  }

 private:
  IMemAllocator* const allocator_;
  pid_t tid_ = 0;
  std::latch started_{1};
  std::promise<Result> result_;
  std::future<Result> future_ = result_.get_future();
  // Declared last: members are built in order, so the latch, promise and future exist before the
  // thread starts using them.
  std::thread thread_;
};

TEST_F(MemoryAllocatorTest, IsCreatedThroughTheClassRegistry) {
  EXPECT_EQ(RegisterMemoryAllocator(), S_OK);  // a second registration does no harm
  ComPtr<IMemAllocator> allocator = NewAllocator();
  ASSERT_TRUE(allocator);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(allocator->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  // The same address because the allocator has one IUnknown base, reached through IMemAllocator.
  EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(allocator.Get()));
  // Points at itself so the check proves QueryInterface writes null on refusal.
  void* other = &other;
  EXPECT_EQ(allocator->QueryInterface(IID_IMediaSample, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST_F(MemoryAllocatorTest, SetPropertiesReportsTheRequestOrRefusesIt) {
  struct Case {
    const char* name;
    ALLOCATOR_PROPERTIES request;
    HRESULT expected;
  };
  // 0 and -8 are no powers of two, and 131072 is above kMaxAlignment; a count of 0 and a size of
  // -1 pass because only Commit checks them.
  const Case cases[] = {
      {"plain", {3, 1000, 1, 0}, S_OK},
      {"aligned with prefix", {1, 100, 16, 32}, S_OK},
      {"largest alignment", {1, 100, 65536, 0}, S_OK},
      {"sizes are checked by Commit", {0, -1, 1, 0}, S_OK},
      {"alignment 0", {1, 100, 0, 0}, VFW_E_BADALIGN},
      {"alignment 3", {1, 100, 3, 0}, VFW_E_BADALIGN},
      {"negative alignment", {1, 100, -8, 0}, VFW_E_BADALIGN},
      {"alignment too large", {1, 100, 131072, 0}, VFW_E_BADALIGN},
      {"negative prefix", {1, 100, 1, -1}, E_INVALIDARG},
  };
  // Each case first stores these, so a refused request can be seen to leave them in place.
  const ALLOCATOR_PROPERTIES before = {2, 50, 4, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ALLOCATOR_PROPERTIES request = before, actual{};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    request = c.request;
    // Garbage values prove actual is overwritten: with the request on success, with zeros on
    // refusal.
    actual = {9, 9, 9, 9};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), c.expected);
    const ALLOCATOR_PROPERTIES expectedActual =
        c.expected == S_OK ? c.request : ALLOCATOR_PROPERTIES{};
    EXPECT_EQ(std::memcmp(&actual, &expectedActual, sizeof actual), 0);
    ALLOCATOR_PROPERTIES stored{};
    EXPECT_EQ(allocator->GetProperties(&stored), S_OK);
    const ALLOCATOR_PROPERTIES expectedStored = c.expected == S_OK ? c.request : before;
    EXPECT_EQ(std::memcmp(&stored, &expectedStored, sizeof stored), 0);
  }
  ComPtr<IMemAllocator> allocator = NewAllocator();
  ALLOCATOR_PROPERTIES properties = before;
  EXPECT_EQ(allocator->SetProperties(nullptr, &properties), E_POINTER);
  EXPECT_EQ(allocator->SetProperties(&properties, nullptr), E_POINTER);
  EXPECT_EQ(allocator->GetProperties(nullptr), E_POINTER);
}

TEST_F(MemoryAllocatorTest, CommitNeedsACountAndASizeThatFit) {
  constexpr LONG kLongMax = std::numeric_limits<LONG>::max();
  struct Case {
    const char* name;
    bool set;
    ALLOCATOR_PROPERTIES request;
    HRESULT commit;
    HRESULT getBuffer;  // right after the failed Commit
  };
  // In the overflow cases the limit is 2^31 - 1: one huge buffer already fills it, 65536 × 65536
  // bytes is 2^32, and a prefix of 2^31 - 1 rounds to itself and leaves no room.
  const Case cases[] = {
      {"never set", false, {}, VFW_E_SIZENOTSET, VFW_E_SIZENOTSET},
      {"no buffers", true, {0, 100, 1, 0}, VFW_E_SIZENOTSET, VFW_E_SIZENOTSET},
      {"negative count", true, {-1, 100, 1, 0}, VFW_E_SIZENOTSET, VFW_E_SIZENOTSET},
      {"empty buffers", true, {1, 0, 1, 0}, VFW_E_SIZENOTSET, VFW_E_SIZENOTSET},
      {"negative size", true, {1, -5, 1, 0}, VFW_E_SIZENOTSET, VFW_E_SIZENOTSET},
      {"one huge buffer", true, {1, kLongMax, 1, 0}, E_OUTOFMEMORY, VFW_E_NOT_COMMITTED},
      {"4 GiB in all", true, {65536, 65536, 1, 0}, E_OUTOFMEMORY, VFW_E_NOT_COMMITTED},
      {"prefix beyond the limit", true, {1, 16, 1, kLongMax}, E_OUTOFMEMORY, VFW_E_NOT_COMMITTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMemAllocator> allocator = NewAllocator();
    if (c.set) {
      ALLOCATOR_PROPERTIES request = c.request, actual{};
      ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    }
    EXPECT_EQ(allocator->Commit(), c.commit);
    ComPtr<IMediaSample> sample;
    // After a failed Commit the allocator stays uncommitted; GetBuffer names the missing size when
    // the count or size is not above 0, and the missing commit otherwise.
    EXPECT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), c.getBuffer);
    EXPECT_FALSE(sample);
  }
}

TEST_F(MemoryAllocatorTest, GetBufferFollowsCommitAndDecommit) {
  ComPtr<IMemAllocator> allocator = NewAllocator();
  ALLOCATOR_PROPERTIES request = {2, 64, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  // A non-null value, to show GetBuffer clears the output on failure.
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(&request);
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(allocator->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);

  EXPECT_EQ(allocator->Commit(), S_OK);
  // A second Commit succeeds and keeps the pool.
  EXPECT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
  // The temporary sample goes back at once, so Decommit below finds nothing out and frees the
  // pool.
  EXPECT_TRUE(Take(allocator.Get()));

  EXPECT_EQ(allocator->Decommit(), S_OK);
  // Decommit while uncommitted is a no-op.
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  // Allowed again: uncommitted, with no sample out.
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(allocator->Commit(), S_OK);
  EXPECT_TRUE(Take(allocator.Get()));
}

TEST_F(MemoryAllocatorTest, SamplesHaveTheirSizeAlignmentAndPrefix) {
  const ALLOCATOR_PROPERTIES cases[] = {
      {3, 100, 1, 0}, {4, 1000, 8, 0}, {2, 33, 64, 5}, {2, 4096, 4096, 16}, {5, 7, 2, 3}};
  for (const ALLOCATOR_PROPERTIES& properties : cases) {
    SCOPED_TRACE(::testing::Message()
                 << properties.cBuffers << " x " << properties.cbBuffer << " align "
                 << properties.cbAlign << " prefix " << properties.cbPrefix);
    ComPtr<IMemAllocator> allocator = CommittedAllocator(properties);
    std::vector<ComPtr<IMediaSample>> samples;
    for (LONG i = 0; i < properties.cBuffers; ++i) {
      samples.push_back(Take(allocator.Get()));
      ASSERT_TRUE(samples.back());
    }
    IMediaSample* extra = nullptr;
    // Every buffer is out, so a no-wait request must fail.
    EXPECT_EQ(allocator->GetBuffer(&extra, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(extra, nullptr);

    const size_t span = properties.cbPrefix + properties.cbBuffer;
    for (size_t i = 0; i < samples.size(); ++i) {
      IMediaSample* sample = samples[i].Get();
      EXPECT_EQ(sample->GetSize(), properties.cbBuffer);
      // A fresh sample's data length is its whole buffer.
      EXPECT_EQ(sample->GetActualDataLength(), properties.cbBuffer);
      BYTE* data = nullptr;
      ASSERT_EQ(sample->GetPointer(&data), S_OK);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % properties.cbAlign, 0u);
      // Each sample's prefix and buffer get a distinct byte value; a later sample overlapping an
      // earlier one would overwrite part of it.
      std::memset(data - properties.cbPrefix, static_cast<int>(i + 1), span);
    }
    // Each buffer, prefix included, is its own: no other sample's pattern shows in it.
    for (size_t i = 0; i < samples.size(); ++i) {
      BYTE* data = nullptr;
      ASSERT_EQ(samples[i]->GetPointer(&data), S_OK);
      std::vector<BYTE> expected(span, static_cast<BYTE>(i + 1));
      EXPECT_EQ(std::memcmp(data - properties.cbPrefix, expected.data(), span), 0);
    }
  }
}

TEST_F(MemoryAllocatorTest, GetBufferWaitsUntilASampleComesBack) {
  ComPtr<IMemAllocator> allocator = CommittedAllocator({1, 100, 1, 0});
  ComPtr<IMediaSample> held = Take(allocator.Get());
  IMediaSample* heldAddress = held.Get();
  BufferWaiter waiter(allocator.Get());
  // The waiter must be asleep before the release, or the wake-up would not be exercised.
  EXPECT_TRUE(waiter.WaitUntilBlocked());
  // Dropping the last reference sends the sample through ReleaseBuffer, which wakes the waiter.
  held.Reset();
  // Decommit, the fallback, wakes the waiter by a different path from the one under test.
  BufferWaiter::Result result = waiter.Wait([&] { allocator->Decommit(); });
  EXPECT_EQ(result.hr, S_OK);
  EXPECT_EQ(result.sample.Get(), heldAddress);  // the one buffer, back again
}

TEST_F(MemoryAllocatorTest, DecommitWakesAWaiterWithNotCommitted) {
  ComPtr<IMemAllocator> allocator = CommittedAllocator({1, 100, 1, 0});
  ComPtr<IMediaSample> held = Take(allocator.Get());
  BufferWaiter waiter(allocator.Get());
  EXPECT_TRUE(waiter.WaitUntilBlocked());
  // Decommit wakes the waiter even though the held sample keeps the pool.
  EXPECT_EQ(allocator->Decommit(), S_OK);
  // If the waiter stays blocked, releasing the held sample gives it a buffer instead.
  BufferWaiter::Result result = waiter.Wait([&] { held.Reset(); });
  EXPECT_EQ(result.hr, VFW_E_NOT_COMMITTED);
  EXPECT_FALSE(result.sample);
  // The held sample is still usable, and frees the pool when it goes.
  ASSERT_TRUE(held);
  BYTE* data = nullptr;
  ASSERT_EQ(held->GetPointer(&data), S_OK);
  // Writing the whole buffer after Decommit checks that the pool was not freed under the held
  // sample.
  std::memset(data, 0x5A, 100);
}

TEST_F(MemoryAllocatorTest, PropertiesStayWhileSamplesAreOut) {
  ComPtr<IMemAllocator> allocator = CommittedAllocator({1, 100, 1, 0});
  ComPtr<IMediaSample> held = Take(allocator.Get());
  ASSERT_EQ(allocator->Decommit(), S_OK);
  ALLOCATOR_PROPERTIES request = {2, 200, 1, 0}, actual{};
  // The uncommitted allocator still refuses new properties while the pool waits for its sample.
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
  held.Reset();
  // The returning sample freed the pool, so resizing is allowed.
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
}

TEST_F(MemoryAllocatorTest, CommitBeforeTheSamplesAreBackKeepsThePool) {
  ComPtr<IMemAllocator> allocator = CommittedAllocator({2, 100, 1, 0});
  ComPtr<IMediaSample> first = Take(allocator.Get());
  IMediaSample* firstAddress = first.Get();
  ASSERT_EQ(allocator->Decommit(), S_OK);
  // The pool is still present, so Commit reuses it instead of allocating a new one.
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> second = Take(allocator.Get());
  ASSERT_TRUE(second);
  // While the first buffer is out, the free list holds only the other one.
  EXPECT_NE(second.Get(), firstAddress);
  first.Reset();
  ComPtr<IMediaSample> again = Take(allocator.Get());
  // The first buffer's return puts it at the head of the free list, so it is handed out next.
  EXPECT_EQ(again.Get(), firstAddress);
}

TEST_F(MemoryAllocatorTest, AReusedSampleStartsClean) {
  ComPtr<IMemAllocator> allocator = CommittedAllocator({1, 100, 1, 0});
  IMediaSample* address = nullptr;
  {
    ComPtr<IMediaSample> sample = Take(allocator.Get());
    address = sample.Get();
    REFERENCE_TIME start = 10, end = 20;
    LONGLONG mediaStart = 1, mediaEnd = 2;
    AM_MEDIA_TYPE type = {};
    type.majortype = MEDIATYPE_Video;
    ASSERT_EQ(sample->SetSyncPoint(1), S_OK);
    ASSERT_EQ(sample->SetPreroll(1), S_OK);
    ASSERT_EQ(sample->SetDiscontinuity(1), S_OK);
    ASSERT_EQ(sample->SetTime(&start, &end), S_OK);
    ASSERT_EQ(sample->SetMediaTime(&mediaStart, &mediaEnd), S_OK);
    ASSERT_EQ(sample->SetMediaType(&type), S_OK);
    ASSERT_EQ(sample->SetActualDataLength(7), S_OK);
  }
  ComPtr<IMediaSample> sample = Take(allocator.Get());
  // With one buffer the same sample comes back, so the checks below see whether its state was
  // reset.
  ASSERT_EQ(sample.Get(), address);
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample->IsPreroll(), S_FALSE);
  EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
  REFERENCE_TIME start = 0, end = 0;
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
  LONGLONG mediaStart = 0, mediaEnd = 0;
  EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaEnd), VFW_E_MEDIA_TIME_NOT_SET);
  AM_MEDIA_TYPE* type = nullptr;
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  EXPECT_EQ(type, nullptr);
  // The data length returns to the full size, not 7.
  EXPECT_EQ(sample->GetActualDataLength(), 100);
}

TEST_F(MemoryAllocatorTest, SamplesKeepTheAllocatorAlive) {
  ComPtr<IMediaSample> sample;
  {
    ComPtr<IMemAllocator> allocator = CommittedAllocator({2, 100, 1, 0});
    sample = Take(allocator.Get());
  }
  // The caller's reference is gone; the sample's own keeps the pool (the sanitizer build
  // reports a use after free here, or a leak once the sample goes, if it does not).
  BYTE* data = nullptr;
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  std::memset(data, 1, 100);
  EXPECT_EQ(sample->SetActualDataLength(100), S_OK);
}

TEST_F(MemoryAllocatorTest, ReleaseBufferTakesOnlyItsOwnReturningSamples) {
  ComPtr<IMemAllocator> allocator = CommittedAllocator({1, 100, 1, 0});
  EXPECT_EQ(allocator->ReleaseBuffer(nullptr), E_POINTER);
  ComPtr<BufferMediaSample> foreign = BufferMediaSample::Create(100);
  // A sample of another class lies outside the pool, so it is refused.
  EXPECT_EQ(allocator->ReleaseBuffer(foreign.Get()), E_INVALIDARG);
  ComPtr<IMediaSample> held = Take(allocator.Get());
  // A sample with a live reference is refused and stays out: the no-wait request below finds
  // nothing free.
  EXPECT_EQ(allocator->ReleaseBuffer(held.Get()), E_INVALIDARG);  // still referenced
  IMediaSample* none = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  held.Reset();
  EXPECT_TRUE(Take(allocator.Get()));
}

TEST_F(MemoryAllocatorTest, ThreadsNeverShareABuffer) {
  // Twice as many threads as buffers, so GetBuffer waits and wakes often.
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  constexpr LONG kSize = 64;
  ComPtr<IMemAllocator> allocator = CommittedAllocator({2, kSize, 1, 0});
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        IMediaSample* sample = nullptr;
        if (allocator->GetBuffer(&sample, nullptr, nullptr, 0) != S_OK) {
          ++failures;
          return;
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // Each thread fills the buffer with its own value and checks it after a yield; another
        // thread writing the same buffer would change a byte.
        std::memset(data, t + 1, kSize);
        std::this_thread::yield();
        for (LONG i = 0; i < kSize; ++i) {
          if (data[i] != t + 1) {
            ++failures;
            break;
          }
        }
        // The only reference goes, returning the buffer.
        sample->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // Every sample came back: the pool can be given up and resized.
  ASSERT_EQ(allocator->Decommit(), S_OK);
  ALLOCATOR_PROPERTIES request = {1, 1, 1, 0}, actual{};
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
}

}  // namespace
}  // namespace velmora
