/*
 * Implements the grabber callback's reference counting and interface lookup, and forwards each
 * grabbed sample with its tag to AddSample on the owner's channel.
 */
#include "server/engine/grabber_callback.h"

#include "server/capture/grabber_pair.h"
#include "server/engine/add_sample.h"

namespace velmora::server {

HRESULT GrabberCallback::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
    // The caller receives a counted reference that it must release.
    AddRef();
    *object = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG GrabberCallback::AddRef() { return ++references_; }

ULONG GrabberCallback::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT GrabberCallback::SampleCB(double /*sampleTime*/, IMediaSample* sample) {
  // Until the pair has a channel, samples are dropped and S_OK is still returned.
  if (BroadcastChannel* channel = owner_->channel; channel != nullptr && sample != nullptr) {
    AddSample(channel, sample, tag_);
  }
  return S_OK;
}

HRESULT GrabberCallback::BufferCB(double, BYTE*, LONG) { return S_OK; }

}  // namespace velmora::server
