// CompressorBase: what the video and audio compressor filters share: raw media in on "Input",
// the encoder's compressed stream out on "Output", through a private pipeline
// `appsrc ! <convert> ! <encoder> ! <parser> ! appsink` (AppsrcFeeder), and the encoder's
// settings as IElementProperties with the generic property page.
//
// - Settings live on a standing encoder element (never in a pipeline), so that they can be
//   read and changed whether or not the filter is connected; each pipeline's encoder gets a
//   copy when the pipeline is built, and later changes go to both.
// - The output type is fixed when the input connects: the derived filter describes the
//   pipeline for the input type, and a probe runs one buffer of silence or black through the
//   same chain with the same settings; the caps that come out, mapped, are the output type.
//   So codec headers (Vorbis, Theora, Opus) are in the type before anything runs downstream.
// - Running: the pipeline plays from Pause on, not synchronised to any clock; a delivery
//   thread pulls the compressed buffers and delivers them as new samples with the times the
//   pipeline carried through (untimed input gives untimed output), key frames marked. Header
//   buffers the output type carries already are not delivered. When the first buffer after a
//   start has caps that map to another type (settings changed since connection), that sample
//   carries the new type. End of stream follows the last buffer; flushes go through at once.
//
// Faces: IBaseFilter, ISpecifyPropertyPages, IElementProperties; derived filters add theirs.
// Threads: connection and state changes on the graph thread (filter lock); Receive and stream
// control on the upstream thread; the delivery thread runs from Pause to Stop; settings from
// any thread (the UI's). mutex_ guards the pipeline and types and is never held across a call
// that waits for the pipeline's threads.
#ifndef VELMORA_PLATFORM_MEDIA_GST_COMPRESSOR_BASE_H_
#define VELMORA_PLATFORM_MEDIA_GST_COMPRESSOR_BASE_H_

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/media/element_properties.h"
#include "platform/media/filter_base.h"
#include "platform/media/gst/appsink_delivery.h"
#include "platform/media/gst/appsrc_feeder.h"
#include "platform/media/gst/gst_element_properties.h"
#include "platform/media/input_pin_base.h"
#include "platform/media/media_type.h"
#include "platform/media/output_pin_base.h"
#include "platform/media/property_frame.h"

namespace velmora {

inline constexpr char kCompressorInputPinName[] = "Input";
inline constexpr char kCompressorOutputPinName[] = "Output";

// The pipeline a derived filter wants for a connected input: the appsrc's caps and what
// follows the appsrc up to the encoder's last element, with the encoder named "encoder"
// (the appsink is added here). `probeSource` makes one buffer of the input's form for the
// probe (a test source with caps), also followed by `chain`.
struct CompressorChain {
  GstCaps* inputCaps = nullptr;  // owned
  std::string chain;
  std::string probeSource;
  ~CompressorChain() {
    if (inputCaps != nullptr) gst_caps_unref(inputCaps);
  }
};

class CompressorBase : public FilterBase, public ISpecifyPropertyPages, public IElementProperties {
 public:
  // IUnknown (every face): ISpecifyPropertyPages, IElementProperties, then FilterBase's.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override { return FilterBase::AddRef(); }
  ULONG Release() override { return FilterBase::Release(); }

  // ISpecifyPropertyPages: CLSID_ElementPropertiesPage.
  HRESULT GetPages(CAUUID* pages) override;

  // IElementProperties: the encoder's properties. SetProperty applies to the settings and to
  // the running encoder, if any.
  HRESULT GetPropertyCount(LONG* count) override;
  HRESULT GetProperty(LONG index, ElementProperty* property) override;
  HRESULT SetProperty(const char* name, const char* value) override;

  // The name the filter is listed by.
  const std::string& friendlyName() const { return friendlyName_; }

 protected:
  // `settings` is the standing encoder (a reference is taken).
  CompressorBase(const CLSID& classId, GstElement* settings, std::string friendlyName);
  ~CompressorBase() override;

  int PinCount() override { return 2; }
  IPin* PinAt(int index) override;
  HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;

  // Whether the input takes `type` (S_OK or VFW_E_TYPE_NOT_ACCEPTED).
  virtual HRESULT CheckInputType(const AM_MEDIA_TYPE& type) = 0;
  // The pipeline for an input of `type`; VFW_E_TYPE_NOT_ACCEPTED when none can be made.
  virtual HRESULT DescribeChain(const AM_MEDIA_TYPE& type, CompressorChain* chain) = 0;
  // Adjusts the output type the probe gave (fills what caps do not say). Default: nothing.
  virtual void CompleteOutputType(AM_MEDIA_TYPE* type) { (void)type; }

  // For encoders whose buffer times are not usable: each compressed buffer takes the times of
  // the next input sample instead, which is right for encoders that neither reorder nor drop
  // frames. Call before the input connects.
  void RestampInOrder() { restampInOrder_ = true; }

  // Sets a property on the settings and on the running encoder, from text. S_OK or
  // E_INVALIDARG.
  HRESULT ApplySetting(const char* name, const char* value);
  GstElement* settings() const { return settings_; }
  bool InputConnected() { return input_.IsConnected(); }
  bool OutputConnected() { return output_.IsConnected(); }
  // New caps for the appsrc of the current pipeline (the frame rate changed), if there is one.
  void UpdateInputCaps(const GstCaps* caps);
  // Runs `source ! chain` into an appsink (the settings copied into its "encoder" when
  // `withSettings`) and maps the caps of the first buffer. S_OK or VFW_E_TYPE_NOT_ACCEPTED
  // (the pipeline fails, or its caps do not map).
  HRESULT ProbeOutputType(const std::string& source, const std::string& chain, bool withSettings,
                          AM_MEDIA_TYPE* type);
  // Builds the pipeline and output type again for the connected input (the output format
  // changed); S_OK when the input is not connected. Call with the filter lock held.
  HRESULT RebuildPipeline();

 private:
  class InputPin final : public InputPinBase {
   public:
    explicit InputPin(CompressorBase* filter);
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
    CompressorBase* const filter_;
  };

  class OutputPin final : public OutputPinBase {
   public:
    explicit OutputPin(CompressorBase* filter);
    // VFW_E_NOT_CONNECTED while the input is not connected.
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) override;

   protected:
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override;

   private:
    CompressorBase* const filter_;
  };

  // The pipeline and output type for an input of `type`, replacing any before.
  HRESULT BuildPipeline(const AM_MEDIA_TYPE& type);
  std::shared_ptr<AppsrcFeeder> Feeder() const;
  GstElement* LiveEncoder() const;  // with a reference, or null
  void DropPipeline();
  // The delivery thread's handler: skips stream headers, delivers the rest.
  bool DeliverPulled(GstSample* sample, bool discontinuity);
  void DeliverSample(GstSample* sample, bool discontinuity, bool firstAfterStart);

  const std::string friendlyName_;
  GstElement* const settings_;  // owned reference; outside any pipeline
  GstElementProperties properties_;
  InputPin input_;
  OutputPin output_;

  mutable std::mutex mutex_;
  // Guarded by mutex_. The output type is set while the input is connected.
  std::shared_ptr<AppsrcFeeder> feeder_;
  AM_MEDIA_TYPE outputType_ = {};  // owned
  bool haveOutputType_ = false;

  // Times of the samples pushed and not yet out again, when restamping (see RestampInOrder).
  struct Stamp {
    bool timed;
    REFERENCE_TIME start;
    REFERENCE_TIME end;
  };
  bool restampInOrder_ = false;
  std::mutex stampsMutex_;
  std::deque<Stamp> stamps_;  // guarded by stampsMutex_
  void ClearStamps();

  std::atomic<bool> inputTimed_{true};
  bool firstAfterStart_ = true;  // delivery thread only (set before it starts)
  // Last, so that its thread has ended before the pins go.
  AppsinkDelivery delivery_;
};

// Runs `source ! chain` into an appsink (with `settings`, when not null, copied into the chain's
// element named "encoder") until the first buffer, and maps its caps. S_OK, or
// VFW_E_TYPE_NOT_ACCEPTED when the pipeline cannot be built, fails, ends without a buffer or
// gives caps that do not map.
HRESULT ProbeCompressedType(const std::string& source, const std::string& chain,
                            GstElement* settings, AM_MEDIA_TYPE* type);

// A compressor's settings element: `factory` with the gst-launch property settings
// `properties` ("name=value ..."), floating reference sunk; null when it cannot be made.
GstElement* MakeSettingsElement(const std::string& factory, const std::string& properties);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_COMPRESSOR_BASE_H_
