/*
 * Records each sample that reaches its input pin, and lets a test wait for the records or stall
 * the streaming thread. OnSample, reached through Pin::OnReceive, appends under mutex_ and wakes
 * waiters on changed_. The same condition variable wakes a held OnSample when Hold(false) or Stop
 * ends the hold.
 */
#include "platform/media/gst/testing/recording_sink.h"

#include <new>

#include "platform/media/gst/graph_clock.h"

namespace velmora::testing {

class RecordingSink::Pin final : public InputPinBase {
 public:
  explicit Pin(RecordingSink* owner) : InputPinBase(owner, "In"), owner_(owner) {}

 protected:
  // Any non-null type is accepted.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
    return type == nullptr ? E_POINTER : S_OK;
  }
  HRESULT OnReceive(IMediaSample* sample) override { return owner_->OnSample(sample); }

 private:
  RecordingSink* const owner_;
};

ComPtr<RecordingSink> RecordingSink::Create() {
  ComPtr<RecordingSink> sink(new (std::nothrow) RecordingSink());
  // A failed pin allocation makes the whole sink fail.
  if (sink && !sink->pin_) return {};
  return sink;
}

RecordingSink::RecordingSink() : FilterBase(GUID_NULL), pin_(new (std::nothrow) Pin(this)) {}

RecordingSink::~RecordingSink() = default;

IPin* RecordingSink::input() { return pin_.get(); }

IPin* RecordingSink::PinAt(int index) { return index == 0 ? pin_.get() : nullptr; }

HRESULT RecordingSink::OnSample(IMediaSample* sample) {
  Sample record;
  record.arrival = GraphClockNow();
  const HRESULT hr = sample->GetTime(&record.start, &record.stop);
  record.timed = SUCCEEDED(hr) && hr != VFW_E_SAMPLE_TIME_NOT_SET;
  record.sync = sample->IsSyncPoint() == S_OK;
  record.discontinuity = sample->IsDiscontinuity() == S_OK;
  record.size = sample->GetActualDataLength();
  std::unique_lock lock(mutex_);
  samples_.push_back(record);
  // Waiters are woken before the hold wait, so a test sees the record of the very sample it holds.
  changed_.notify_all();
  changed_.wait(lock, [this] { return !hold_; });
  return S_OK;
}

bool RecordingSink::WaitForSamples(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return samples_.size() >= count; });
}

std::vector<RecordingSink::Sample> RecordingSink::Samples() {
  std::lock_guard lock(mutex_);
  return samples_;
}

size_t RecordingSink::SampleCount() {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

void RecordingSink::Hold(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  changed_.notify_all();
}

HRESULT RecordingSink::Stop() {
  // The hold ends before the base stops, so a streaming thread blocked in OnSample can return.
  Hold(false);
  return FilterBase::Stop();
}

}  // namespace velmora::testing
