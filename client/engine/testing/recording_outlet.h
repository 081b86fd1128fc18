// RecordingOutlet: a SampleOutlet for tests that keeps a copy of every sample handed to it and
// notes any IsRunning or Deliver call made without the filter lock held.
//
// The filter lock is a real mutex, as in the playback filter: SetRunning takes it like Stop,
// Pause and Run do, so a state change cannot fall between the buffer's test and its delivery.
//
// Thread safety: the buffer's thread calls the SampleOutlet members; the test's thread reads the
// records and may wait for deliveries. Records are guarded by records_.
#ifndef VELMORA_CLIENT_ENGINE_TESTING_RECORDING_OUTLET_H_
#define VELMORA_CLIENT_ENGINE_TESTING_RECORDING_OUTLET_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "client/engine/sample_outlet.h"

namespace velmora::client::testing {

// One sample as it was handed on.
struct Delivery {
  uint8_t typeAndFlags = 0;
  std::vector<uint8_t> content;  // the n bytes after the length word
};

class RecordingOutlet final : public SampleOutlet {
 public:
  void LockFilter() override {
    filter_.lock();
    locked_ = true;
    ++locks_;
  }
  void UnlockFilter() override {
    locked_ = false;
    filter_.unlock();
  }
  bool IsRunning() override {
    if (!locked_) ++unlockedCalls_;
    return running_;
  }
  void Deliver(uint8_t typeAndFlags, const uint8_t* block) override {
    if (!locked_) ++unlockedCalls_;
    uint32_t length;
    std::memcpy(&length, block, 4);
    Delivery delivery{typeAndFlags, std::vector<uint8_t>(block + 4, block + 4 + length)};
    {
      std::lock_guard lock(records_);
      deliveries_.push_back(std::move(delivery));
    }
    delivered_.notify_all();
  }

  // The filter state changes under the filter lock, as Stop, Pause and Run do.
  void SetRunning(bool running) {
    std::lock_guard lock(filter_);
    running_ = running;
  }

  std::vector<Delivery> deliveries() const {
    std::lock_guard lock(records_);
    return deliveries_;
  }
  size_t deliveryCount() const {
    std::lock_guard lock(records_);
    return deliveries_.size();
  }
  // Waits until at least `count` samples were delivered; false if `timeout` of real time passed
  // first (only to stop a broken test from hanging).
  bool WaitForDeliveries(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(records_);
    return delivered_.wait_for(lock, timeout, [&] { return deliveries_.size() >= count; });
  }

  // IsRunning or Deliver calls made while the filter lock was not held.
  int unlockedCalls() const { return unlockedCalls_; }
  int locks() const { return locks_; }
  // Whether nobody holds the filter lock now (a pass must not leave it taken).
  bool FilterIsFree() {
    if (!filter_.try_lock()) return false;
    filter_.unlock();
    return true;
  }

 private:
  std::mutex filter_;    // the filter lock
  bool running_ = true;  // guarded by filter_
  std::atomic<bool> locked_{false};
  std::atomic<int> locks_{0};
  std::atomic<int> unlockedCalls_{0};
  mutable std::mutex records_;
  mutable std::condition_variable delivered_;  // notified after each delivery is recorded
  std::vector<Delivery> deliveries_;           // guarded by records_
};

}  // namespace velmora::client::testing

#endif  // VELMORA_CLIENT_ENGINE_TESTING_RECORDING_OUTLET_H_
