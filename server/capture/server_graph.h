// ServerGraph: the server's process-wide media handles, and the operations that build the
// graph for a media file, start it (sizing the main window around the video and opening the
// broadcast channel) and release its controls.
//
// Ownership: each non-null handle holds one reference. The capture graph builder holds a
// reference on the filter graph too, so the graph lives until both are released (the builder
// last, at the end of the program). The grabber pair (TheGrabberPair) is made at start-up and
// destroyed last; the channel it owns outlives streaming.
//
// Threads: the UI thread only. The graph's streaming threads reach the channel through the
// grabber callbacks, never through these handles.
#ifndef VELMORA_SERVER_CAPTURE_SERVER_GRAPH_H_
#define VELMORA_SERVER_CAPTURE_SERVER_GRAPH_H_

#include "platform/media/basic_audio.h"
#include "platform/media/capture_graph_builder2.h"
#include "platform/media/graph_builder.h"
#include "platform/media/media_control.h"
#include "platform/media/media_seeking.h"
#include "platform/media/vfw_compress_dialogs.h"
#include "platform/media/video_compression.h"
#include "platform/media/video_window.h"
#include "platform/ui/window.h"
#include "server/capture/grabber_pair.h"

namespace velmora::server {

struct ServerGraph {
  ICaptureGraphBuilder2* builder = nullptr;
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaSeeking* seeking = nullptr;
  IVideoWindow* videoWindow = nullptr;
  IBasicAudio* basicAudio = nullptr;
  // Of the chosen video compressor (compressor_settings.h); null without one.
  IAMVfwCompressDialogs* compressorDialogs = nullptr;
  IAMVideoCompression* videoCompression = nullptr;
};

// The process's handles, and its grabber pair (null until start-up made it).
ServerGraph& TheServerGraph();
GrabberPair*& TheGrabberPair();

// The size of the video area when there is no video stream.
inline constexpr int kNoVideoWidth = 200;
inline constexpr int kNoVideoHeight = 150;

// Releases the capture graph builder and the filter graph, creates both anew and attaches the
// graph to the builder. False when either could not be created.
bool ResetGraph();

// A new graph for the media file `path` (at most 259 characters): the two grabbers added as
// "Video Grabber" and "Audio Grabber", then the whole file rendered, so that each stream passes
// the grabber of its major type on its way to a renderer. False when the graph could not be
// made or the file not rendered.
bool BuildFileGraph(const char* path);

// Obtains the graph's controls, sizes `mainWindow` around the video (and the seek bar below it,
// when there is one), embeds the video window, opens the broadcast channel with the settings of
// TheServerSettings() and runs the graph. Without a main window (the headless broadcaster) the
// sizing and embedding are skipped. When a control is missing nothing is started and the
// controls are released (TheServerGraph().control stays null). When neither grabber is
// connected nothing is broadcast and the graph is not run. A port outside 1..65535 opens no
// channel (rather than binding the number cut to 16 bits); the graph still runs.
void StartGraph(ui::Window* mainWindow, ui::Window* seekBar);

// Releases basic audio, the video window (hidden and detached first), media seeking and media
// control. The graph is not stopped here.
void ReleaseGraphControls();

}  // namespace velmora::server

#endif  // VELMORA_SERVER_CAPTURE_SERVER_GRAPH_H_
