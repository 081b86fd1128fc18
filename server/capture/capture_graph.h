// BuildCaptureGraph: the server's graph for live capture: the chosen devices, through their
// compressors when chosen, into the grabbers, with the local display and playback rendered. It
// works on the graph current at confirmation (the start-up graph, or the one
// PrepareVideoCompressor rebuilt with the video device and compressor already connected).
//
// Threads: the UI thread.
#ifndef VELMORA_SERVER_CAPTURE_CAPTURE_GRAPH_H_
#define VELMORA_SERVER_CAPTURE_CAPTURE_GRAPH_H_

#include "platform/media/base_filter.h"
#include "platform/media/media_type.h"

namespace velmora::server {

// The sources chosen in the settings dialog; each may be null. The filters and the format are
// lent (the dialog's lists own them); the graph takes its own references.
struct CaptureChoice {
  IBaseFilter* videoDevice = nullptr;
  IBaseFilter* videoCompressor = nullptr;
  IBaseFilter* audioDevice = nullptr;
  IBaseFilter* audioCompressor = nullptr;
  const AM_MEDIA_TYPE* audioFormat = nullptr;
};

// Adds and connects what `choice` names to TheServerGraph()'s graph and the grabbers of
// TheGrabberPair(). Results are not checked: a connection that fails leaves its grabber
// unconnected, which StartGraph sees.
void BuildCaptureGraph(const CaptureChoice& choice);

}  // namespace velmora::server

#endif  // VELMORA_SERVER_CAPTURE_CAPTURE_GRAPH_H_
