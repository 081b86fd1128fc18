// GrabberPair: the server's two sample grabbers, their callbacks and the broadcast channel that
// the callbacks feed. One per process, created before anything else of the media side and
// destroyed last, so that the channel outlives streaming.
//
// The pair owns one reference on each non-null interface field and owns the channel.
// Threads: the fields are written on the user-interface thread; the channel field is written once
// before the graph first runs and cleared only after the graph is gone, so the streaming threads
// that read it through the callbacks need no lock.
#ifndef VELMORA_SERVER_CAPTURE_GRABBER_PAIR_H_
#define VELMORA_SERVER_CAPTURE_GRABBER_PAIR_H_

#include "platform/media/base_filter.h"
#include "platform/media/sample_grabber.h"

namespace velmora::server {

struct BroadcastChannel;
class GrabberCallback;

struct GrabberPair {
  IBaseFilter* videoGrabber = nullptr;
  IBaseFilter* audioGrabber = nullptr;
  ISampleGrabber* videoGrabberControl = nullptr;
  ISampleGrabber* audioGrabberControl = nullptr;
  GrabberCallback* videoCallback = nullptr;  // tag 'V'
  GrabberCallback* audioCallback = nullptr;  // tag 'A'
  BroadcastChannel* channel = nullptr;       // written by OpenBroadcastChannel
};

// A new pair with both grabbers (restricted to video and to audio) and their callbacks
// installed; null when a callback, a grabber or its control cannot be made.
GrabberPair* CreateGrabberPair();

// Releases fields 1 to 6, each only if present: video grabber, its control, its callback, then
// the same for audio.
void ReleaseGrabbers(GrabberPair* pair);

// Releases the grabbers, tears down and frees the channel, and frees the pair. Null is accepted.
void DestroyGrabberPair(GrabberPair* pair);

}  // namespace velmora::server

#endif  // VELMORA_SERVER_CAPTURE_GRABBER_PAIR_H_
