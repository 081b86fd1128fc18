// SampleFeederFilter: a test source filter with one output pin ("Output") that offers one
// media type and delivers the frames a test hands it, on the test's own thread, to whatever
// input it is connected to. Tests of renderers and the decoder connect it straight to the
// filter under test, without a graph.
//
// Threads: Send and the Deliver* calls act as the source's streaming thread; one thread at a
// time. sent() may be read from any thread.
#ifndef VELMORA_PLATFORM_MEDIA_GST_TESTING_SAMPLE_FEEDER_FILTER_H_
#define VELMORA_PLATFORM_MEDIA_GST_TESTING_SAMPLE_FEEDER_FILTER_H_

#include <atomic>
#include <span>

#include "platform/com/com_ptr.h"
#include "platform/media/filter_base.h"
#include "platform/media/gst/testing/encoded_samples.h"
#include "platform/media/media_type.h"
#include "platform/media/output_pin_base.h"

namespace velmora::testing {

class SampleFeederFilter final : public FilterBase {
 public:
  // A feeder that offers a copy of `type`.
  static ComPtr<SampleFeederFilter> Create(const AM_MEDIA_TYPE& type);

  // Connects the output to `input` with the offered type.
  HRESULT ConnectTo(IPin* input);
  // Both sides of the connection broken.
  void DisconnectAll();

  // One sample with `frame`'s data, key frame mark and times (none when `timed` is false;
  // `offset` is added to timed samples). The result of the downstream Receive.
  HRESULT Send(const EncodedFrame& frame, bool timed = true, REFERENCE_TIME offset = 0);
  // One sample of `data`, marked a key frame when `keyFrame`, untimed.
  HRESULT SendBytes(std::span<const uint8_t> data, bool keyFrame);

  HRESULT EndOfStream() { return output_.DeliverEndOfStream(); }
  HRESULT BeginFlush() { return output_.DeliverBeginFlush(); }
  HRESULT EndFlush() { return output_.DeliverEndFlush(); }

  // Samples whose Receive began.
  int sent() const { return sent_.load(); }
  IPin* output() { return &output_; }

 protected:
  int PinCount() override { return 1; }
  IPin* PinAt(int index) override { return index == 0 ? &output_ : nullptr; }

 private:
  class OutputPin final : public OutputPinBase {
   public:
    explicit OutputPin(SampleFeederFilter* filter);
    using OutputPinBase::Deliver;

   protected:
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override;

   private:
    SampleFeederFilter* const filter_;
  };

  explicit SampleFeederFilter();
  ~SampleFeederFilter() override;

  AM_MEDIA_TYPE type_ = {};  // owned; fixed after Create
  OutputPin output_;
  std::atomic<int> sent_{0};
};

}  // namespace velmora::testing

#endif  // VELMORA_PLATFORM_MEDIA_GST_TESTING_SAMPLE_FEEDER_FILTER_H_
