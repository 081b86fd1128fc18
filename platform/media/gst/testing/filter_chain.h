// FilterChain: a test source (SampleFeederFilter), one filter under test and a KeepingSink,
// connected pin to pin without a graph, for tests of filters that transform a stream (the
// compressors, the decoder). KeepingSink takes every type and keeps a copy of every sample
// (data, times, key frame mark) and whether the end of the stream came.
//
// Threads: the sink's Receive and EndOfStream run on the filter's streaming thread; its records
// are guarded by a mutex, and waits use a condition variable.
#ifndef VELMORA_PLATFORM_MEDIA_GST_TESTING_FILTER_CHAIN_H_
#define VELMORA_PLATFORM_MEDIA_GST_TESTING_FILTER_CHAIN_H_

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/media/base_filter.h"
#include "platform/media/filter_base.h"
#include "platform/media/gst/testing/encoded_samples.h"
#include "platform/media/gst/testing/sample_feeder_filter.h"
#include "platform/media/input_pin_base.h"
#include "platform/media/media_type.h"

namespace velmora::testing {

class KeepingSink final : public FilterBase {
 public:
  static ComPtr<KeepingSink> Create();

  IPin* input();
  // Waits for the end of the stream; false only if it never comes (a hang).
  bool WaitForEnd();
  std::vector<EncodedFrame> frames();
  int untimed();
  // The media types that came with samples (a format change), in order.
  std::vector<GUID> changedSubtypes();

 protected:
  int PinCount() override { return 1; }
  IPin* PinAt(int index) override;

 private:
  class Pin;
  KeepingSink();
  ~KeepingSink() override;

  Pin* input_;  // owned
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  bool ended_ = false;
  int untimed_ = 0;
  std::vector<EncodedFrame> frames_;
  std::vector<GUID> changedSubtypes_;
};

// The pin of `filter` named `name` (null when none).
ComPtr<IPin> FindPin(IBaseFilter* filter, const char16_t* name);

struct FilterChain {
  ComPtr<SampleFeederFilter> feeder;
  ComPtr<IBaseFilter> middle;
  ComPtr<KeepingSink> sink;
  AM_MEDIA_TYPE outputType = {};  // owned: the type between the filter and the sink

  // Stops the sink and the filter and breaks the connections.
  ~FilterChain();

  // Connects feeder (offering `type`) -> `filter`'s "Input"; its "Output" -> sink. Fails the
  // test (fatally) when a connection fails.
  void Connect(const AM_MEDIA_TYPE& type, IBaseFilter* filter);
  // Runs, sends `frames` and the end of the stream, and waits for the end at the sink.
  void Play(const std::vector<EncodedFrame>& frames, bool timed = true);
};

}  // namespace velmora::testing

#endif  // VELMORA_PLATFORM_MEDIA_GST_TESTING_FILTER_CHAIN_H_
