/*
 * Implements the shared renderer. On connection the input pin builds an AppsrcFeeder from the
 * type's caps and the derived class's PipelineTail, and publishes it only after OnPipelineBuilt
 * accepts it. State changes, samples, flushes and end of stream all go to that feeder. Each caller
 * takes a shared_ptr copy through Feeder(), so a concurrent DropPipeline cannot destroy the feeder
 * in the middle of a call. Without a feeder, state changes succeed and samples are refused.
 */
#include "platform/media/gst/renderer_base.h"

#include <utility>

#include "platform/media/gst/stream_caps.h"

namespace velmora {

RendererBase::RendererBase(const CLSID& classId, const GUID& majorType)
    : FilterBase(classId), majorType_(majorType), input_(this) {}

RendererBase::~RendererBase() { DropPipeline(); }

IPin* RendererBase::PinAt(int index) { return index == 0 ? &input_ : nullptr; }

std::shared_ptr<AppsrcFeeder> RendererBase::Feeder() const {
  std::lock_guard lock(feederMutex_);
  return feeder_;
}

// The pointer is taken under the lock, but Stop and the derived hook run outside it, so streaming
// threads calling Feeder() are not held up while the pipeline stops.
void RendererBase::DropPipeline() {
  std::shared_ptr<AppsrcFeeder> feeder;
  {
    std::lock_guard lock(feederMutex_);
    feeder = std::move(feeder_);
  }
  if (!feeder) return;
  feeder->Stop();
  OnPipelineDropped();
}

// Every target other than Stopped and Running, that is Paused, pauses the pipeline.
HRESULT RendererBase::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
  std::shared_ptr<AppsrcFeeder> feeder = Feeder();
  if (!feeder) return S_OK;  // unconnected: nothing to play
  if (to == State_Stopped) return feeder->Stop();
  if (to == State_Running) return feeder->Run(startTime());
  (void)from;
  return feeder->Pause();
}

// Input pin ----------------------------------------------------------------------------------

RendererBase::InputPin::InputPin(RendererBase* renderer)
    : InputPinBase(renderer, kRendererInputPinName), renderer_(renderer) {}

HRESULT RendererBase::InputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  if (type->majortype != renderer_->majorType_) return VFW_E_TYPE_NOT_ACCEPTED;
  GstCaps* caps = StreamCapsFromMediaType(*type);
  if (caps == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
  gst_caps_unref(caps);
  return S_OK;
}

HRESULT RendererBase::InputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) {
  std::lock_guard lock(renderer_->filterLock());
  HRESULT hr = InputPinBase::ReceiveConnection(connector, mediaType);
  if (FAILED(hr)) return hr;
  // A type that gives no caps, or caps the feeder cannot be built from, refuses the connection
  // with VFW_E_TYPE_NOT_ACCEPTED.
  GstCaps* caps = StreamCapsFromMediaType(*mediaType);
  std::unique_ptr<AppsrcFeeder> feeder;
  if (caps != nullptr) feeder = AppsrcFeeder::Create(caps, renderer_->PipelineTail().c_str());
  hr = feeder ? renderer_->OnPipelineBuilt(*feeder, *mediaType, caps) : VFW_E_TYPE_NOT_ACCEPTED;
  if (caps != nullptr) gst_caps_unref(caps);
  // Undoes the base connection, so the pin is never left connected without a pipeline.
  if (FAILED(hr)) {
    feeder.reset();
    InputPinBase::Disconnect();
    return hr;
  }
  // Set only after the sink was hooked, so streaming calls never see a pipeline that
  // OnPipelineBuilt refused.
  std::lock_guard feederLock(renderer_->feederMutex_);
  renderer_->feeder_ = std::move(feeder);
  return S_OK;
}

HRESULT RendererBase::InputPin::Disconnect() {
  std::lock_guard lock(renderer_->filterLock());
  HRESULT hr = InputPinBase::Disconnect();
  if (hr == S_OK) renderer_->DropPipeline();
  return hr;
}

HRESULT RendererBase::InputPin::OnReceive(IMediaSample* sample) {
  std::shared_ptr<AppsrcFeeder> feeder = renderer_->Feeder();
  if (!feeder) return VFW_E_NOT_CONNECTED;
  return feeder->Push(sample);
}

HRESULT RendererBase::InputPin::EndOfStream() {
  InputPinBase::EndOfStream();
  if (std::shared_ptr<AppsrcFeeder> feeder = renderer_->Feeder()) feeder->EndOfStream();
  return S_OK;
}

HRESULT RendererBase::InputPin::BeginFlush() {
  InputPinBase::BeginFlush();
  if (std::shared_ptr<AppsrcFeeder> feeder = renderer_->Feeder()) feeder->BeginFlush();
  return S_OK;
}

HRESULT RendererBase::InputPin::EndFlush() {
  if (std::shared_ptr<AppsrcFeeder> feeder = renderer_->Feeder()) feeder->EndFlush();
  return InputPinBase::EndFlush();
}

}  // namespace velmora
