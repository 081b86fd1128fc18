// DecoderFilter: the decoder (CLSID_VelmoraDecoder) that the graph inserts when a compressed
// output cannot connect straight to an input that takes only raw media (a compressor, a
// grabber restricted to raw types).
//
// - The input ("Input") takes compressed video or audio that StreamCapsFromMediaType can turn
//   into caps (FORMAT_VelmoraCaps included); raw types are refused, there is nothing to do.
// - The output ("Output") offers one raw type, once the input is connected: video I420 of the
//   input's width and height (VIDEOINFOHEADER), audio 16-bit PCM of the input's rate and
//   channels (WAVEFORMATEX); both as the caps mapping writes them.
// - Inside: `appsrc ! decodebin ! convert ! scale/resample ! capsfilter(that type) ! appsink`,
//   running (not synchronised to any clock) whenever the filter is paused or running, so that
//   a paused graph still gets its first pictures downstream. A thread of the filter's own
//   pulls the decoded buffers and delivers them downstream as new samples with the times the
//   pipeline carried through; samples that came in without times go out without times.
//   End of stream travels after the last decoded buffer; flushes go through at once.
//
// Faces: IBaseFilter (with IMediaFilter, IPersist); the pins count on the filter.
// Threads: connection and state changes on the graph thread (filter lock held); Receive and
// stream control on the upstream thread; the delivery thread runs from Pause to Stop. As for
// every filter, the graph stops the filters downstream first, so that the delivery thread is
// never left waiting in a downstream Receive when Stop joins it.
#ifndef VELMORA_PLATFORM_MEDIA_GST_DECODER_FILTER_H_
#define VELMORA_PLATFORM_MEDIA_GST_DECODER_FILTER_H_

#include <gst/app/gstappsink.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/com/com_ptr.h"
#include "platform/media/filter_base.h"
#include "platform/media/gst/appsink_delivery.h"
#include "platform/media/gst/appsrc_feeder.h"
#include "platform/media/input_pin_base.h"
#include "platform/media/media_type.h"
#include "platform/media/output_pin_base.h"

namespace velmora {

inline constexpr char kDecoderInputPinName[] = "Input";
inline constexpr char kDecoderOutputPinName[] = "Output";

class DecoderFilter final : public FilterBase {
 public:
  // A new decoder, stopped and unconnected, with its first reference; null when memory runs
  // out.
  static ComPtr<DecoderFilter> Create();

 protected:
  int PinCount() override { return 2; }
  IPin* PinAt(int index) override;
  HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;

 private:
  class InputPin final : public InputPinBase {
   public:
    explicit InputPin(DecoderFilter* decoder);
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) override;
    HRESULT Disconnect() override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

   protected:
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT OnReceive(IMediaSample* sample) override;

   private:
    DecoderFilter* const decoder_;
  };

  class OutputPin final : public OutputPinBase {
   public:
    explicit OutputPin(DecoderFilter* decoder);
    // VFW_E_NOT_CONNECTED while the input is not connected.
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) override;

   protected:
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override;

   private:
    DecoderFilter* const decoder_;
  };

  DecoderFilter();
  ~DecoderFilter() override;

  std::shared_ptr<AppsrcFeeder> Feeder() const;
  void DropPipeline();
  void DeliverSample(GstSample* sample, bool discontinuity);

  InputPin input_;
  OutputPin output_;

  mutable std::mutex mutex_;
  // Guarded by mutex_. The output type is set while the input is connected.
  std::shared_ptr<AppsrcFeeder> feeder_;
  AM_MEDIA_TYPE outputType_ = {};  // owned
  bool haveOutputType_ = false;

  std::atomic<bool> inputTimed_{true};  // whether the latest input sample had a time
  // Last, so that its thread has ended before the pins go.
  AppsinkDelivery delivery_;
};

// The class factory of CLSID_VelmoraDecoder. E_POINTER, E_OUTOFMEMORY, E_NOINTERFACE.
HRESULT CreateDecoderFilter(const IID& iid, void** object);

// Initialises GStreamer and makes CoCreateInstance(CLSID_VelmoraDecoder, ...) create decoders.
// Call once at start-up; calling again does no harm. S_OK.
HRESULT RegisterDecoder();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_DECODER_FILTER_H_
