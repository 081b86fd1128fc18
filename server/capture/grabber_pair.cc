/*
 * Builds and tears down the pair of sample grabbers, one restricted to video and one to audio,
 * each calling its own tagged callback with whole samples. CreateGrabberPair makes both callbacks
 * first, then both grabbers and their controls. On any missing piece it hands the partial pair to
 * DestroyGrabberPair, which releases whatever exists and then the channel.
 */
#include "server/capture/grabber_pair.h"

#include <new>

#include "platform/com/class_registry.h"
#include "platform/media/base_filter.h"
#include "platform/media/media_guids.h"
#include "server/engine/broadcast_channel.h"
#include "server/engine/grabber_callback.h"

namespace velmora::server {
namespace {

// Creates a grabber filter restricted to `majorType` that calls `callback` with every sample.
// Leaves null fields when the filter or its control cannot be had.
void MakeGrabber(const GUID& majorType, GrabberCallback* callback, IBaseFilter** grabber,
                 ISampleGrabber** control) {
  // Nulled on failure so later checks and releases see nothing to free.
  if (FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(grabber)))) {
    *grabber = nullptr;
    return;
  }
  // If the control is missing, the grabber stays set and is released later with the pair.
  if (FAILED((*grabber)->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(control)))) {
    *control = nullptr;
    return;
  }
  // Only the major type is set, so the grabber accepts any subtype and format of that type.
  AM_MEDIA_TYPE type = {};
  type.majortype = majorType;
  (*control)->SetMediaType(&type);
  (*control)->SetCallback(callback, 0);  // SampleCB, with whole samples
}

template <class T>
void ReleaseField(T** field) {
  if (*field != nullptr) (*field)->Release();
  *field = nullptr;
}

}  // namespace

GrabberPair* CreateGrabberPair() {
  auto* pair = new (std::nothrow) GrabberPair();
  if (pair == nullptr) return nullptr;
  // Each callback gets one reference, owned by the pair and dropped by ReleaseGrabbers.
  pair->videoCallback = new (std::nothrow) GrabberCallback(pair, 'V');
  if (pair->videoCallback != nullptr) pair->videoCallback->AddRef();
  pair->audioCallback = new (std::nothrow) GrabberCallback(pair, 'A');
  if (pair->audioCallback != nullptr) pair->audioCallback->AddRef();
  // Grabbers are made only when both callbacks exist, since each grabber is handed its callback.
  if (pair->videoCallback != nullptr && pair->audioCallback != nullptr) {
    MakeGrabber(MEDIATYPE_Video, pair->videoCallback, &pair->videoGrabber,
                &pair->videoGrabberControl);
    MakeGrabber(MEDIATYPE_Audio, pair->audioCallback, &pair->audioGrabber,
                &pair->audioGrabberControl);
  }
  // A missing control on either side fails the whole pair; this also covers a missing callback,
  // whose grabbers were never made.
  if (pair->videoGrabberControl == nullptr || pair->audioGrabberControl == nullptr) {
    DestroyGrabberPair(pair);
    return nullptr;
  }
  return pair;
}

void ReleaseGrabbers(GrabberPair* pair) {
  ReleaseField(&pair->videoGrabber);
  ReleaseField(&pair->videoGrabberControl);
  ReleaseField(&pair->videoCallback);
  ReleaseField(&pair->audioGrabber);
  ReleaseField(&pair->audioGrabberControl);
  ReleaseField(&pair->audioCallback);
}

void DestroyGrabberPair(GrabberPair* pair) {
  if (pair == nullptr) return;
  ReleaseGrabbers(pair);
  // The channel is torn down only after the grabbers and callbacks are released.
  if (pair->channel != nullptr) {
    DestroyBroadcastChannel(pair->channel);
    pair->channel = nullptr;
  }
  delete pair;
}

}  // namespace velmora::server
