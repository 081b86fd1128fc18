// RecordingSink: a sink filter for tests of source filters. Its one input pin ("In") takes any
// type and records every sample that reaches it: times, marks, size and the graph clock at
// arrival. A test may hold the pin's Receive to play a downstream filter that stalls.
//
// Thread safety: Receive runs on the source's streaming thread; the records are guarded by a
// mutex and the test waits on a condition variable for them.
#ifndef VELMORA_PLATFORM_MEDIA_GST_TESTING_RECORDING_SINK_H_
#define VELMORA_PLATFORM_MEDIA_GST_TESTING_RECORDING_SINK_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/media/filter_base.h"
#include "platform/media/input_pin_base.h"
#include "platform/media/reference_time.h"

namespace velmora::testing {

class RecordingSink final : public FilterBase {
 public:
  struct Sample {
    bool timed = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool sync = false;
    bool discontinuity = false;
    LONG size = 0;
    REFERENCE_TIME arrival = 0;  // the graph clock when it arrived
  };

  // How long the waits below wait for what must happen: generous, as the machine may be slow
  // and shared.
  static constexpr std::chrono::seconds kHangGuard{30};

  static ComPtr<RecordingSink> Create();

  IPin* input();

  // Waits until at least `count` samples came; false after `timeout`.
  bool WaitForSamples(size_t count, std::chrono::milliseconds timeout = kHangGuard);
  std::vector<Sample> Samples();
  size_t SampleCount();

  // While held, Receive records its sample and then blocks until the hold ends or the filter
  // stops.
  void Hold(bool hold);

  // Ends a hold before stopping, as a renderer releases its streaming thread.
  HRESULT Stop() override;

 protected:
  int PinCount() override { return 1; }
  IPin* PinAt(int index) override;

 private:
  class Pin;

  RecordingSink();
  ~RecordingSink() override;
  HRESULT OnSample(IMediaSample* sample);

  std::unique_ptr<Pin> pin_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::vector<Sample> samples_;
  bool hold_ = false;
};

}  // namespace velmora::testing

#endif  // VELMORA_PLATFORM_MEDIA_GST_TESTING_RECORDING_SINK_H_
