// RendererBase: the common part of the GStreamer-backed renderers (VideoRenderer,
// AudioRenderer): a filter with one input pin, "Input", that accepts every type of one major
// type that StreamCapsFromMediaType can turn into caps, and plays what it receives through a
// private pipeline (AppsrcFeeder) built when the input connects and dropped when it
// disconnects. The renderer derived from it names the elements after the appsrc and hooks its
// sink.
//
// States go to the pipeline (AppsrcFeeder); Receive blocks while the pipeline's queue is full,
// answers S_FALSE while flushing and VFW_E_WRONG_STATE once stopped, and bad data is dropped
// rather than stopping the graph. BeginFlush/EndFlush flush the pipeline, EndOfStream ends its
// stream.
//
// Lifetime: reference counted through FilterBase. A derived renderer calls DropPipeline in its
// destructor, before its own members go, because the pipeline's threads call into them.
//
// Threads: connection and state changes on the graph thread (filter lock held); Receive and
// stream control on the upstream streaming thread; the derived renderer's sink callbacks on
// the pipeline's streaming thread. feederMutex_ only guards swapping the feeder pointer.
#ifndef VELMORA_PLATFORM_MEDIA_GST_RENDERER_BASE_H_
#define VELMORA_PLATFORM_MEDIA_GST_RENDERER_BASE_H_

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/media/filter_base.h"
#include "platform/media/gst/appsrc_feeder.h"
#include "platform/media/input_pin_base.h"
#include "platform/media/media_type.h"

namespace velmora {

inline constexpr char kRendererInputPinName[] = "Input";

class RendererBase : public FilterBase {
 public:
  // Buffers that reached the sink (video: pictures presented), for statistics. Any thread.
  uint64_t buffersRendered() const { return rendered_.load(std::memory_order_relaxed); }

 protected:
  RendererBase(const CLSID& classId, const GUID& majorType);
  ~RendererBase() override;

  int PinCount() override { return 1; }
  IPin* PinAt(int index) override;
  HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;

  // The pipeline's elements after the appsrc, in gst_parse_launch syntax.
  virtual std::string PipelineTail() = 0;
  // The pipeline was built for a connection of `type` (caps `caps`): find or add the sink and
  // hook it. A failure refuses the connection. Under the filter lock, the filter stopped.
  virtual HRESULT OnPipelineBuilt(AppsrcFeeder& feeder, const AM_MEDIA_TYPE& type,
                                  const GstCaps* caps) = 0;
  // The pipeline is about to go (it is stopped already). Under the filter lock.
  virtual void OnPipelineDropped() {}

  // Stops and destroys the pipeline, if any.
  void DropPipeline();
  void CountRendered() { rendered_.fetch_add(1, std::memory_order_relaxed); }

 private:
  class InputPin final : public InputPinBase {
   public:
    explicit InputPin(RendererBase* renderer);
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) override;
    HRESULT Disconnect() override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

   protected:
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT OnReceive(IMediaSample* sample) override;

   private:
    RendererBase* const renderer_;
  };

  std::shared_ptr<AppsrcFeeder> Feeder() const;

  const GUID majorType_;
  InputPin input_;
  mutable std::mutex feederMutex_;
  std::shared_ptr<AppsrcFeeder> feeder_;  // guarded by feederMutex_; set while connected
  std::atomic<uint64_t> rendered_{0};
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_RENDERER_BASE_H_
