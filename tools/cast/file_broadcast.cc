/*
 * Plays a media file through the server's file graph and broadcasts what its sample grabbers
 * receive, without a window. RunFileBroadcast fills the process-wide server settings, creates the
 * grabber pair and publishes it through TheGrabberPair before building the graph, optionally
 * strips the renderers, starts the graph, and only then checks the playback control, the connected
 * streams and the channel. State lives in the server's shared objects, so each failure after the
 * pair exists goes through TearDown, which also runs after the wait.
 */
#include "tools/cast/file_broadcast.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/enum_filters.h"
#include "platform/media/gst/audio_renderer.h"
#include "platform/media/gst/media_layer.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_guids.h"
#include "server/capture/grabber_pair.h"
#include "server/capture/server_graph.h"
#include "server/capture/server_settings.h"
#include "tools/cast/channel_report.h"

namespace velmora::tools {
namespace {

// Tears down in the server program's order: controls, the graph (its last reference is the
// builder's, whose release stops it), then the grabber pair with the channel.
void TearDown() {
  server::ReleaseGraphControls();
  server::ServerGraph& handles = server::TheServerGraph();
  // The null checks let this run after a partly built graph.
  if (handles.graph != nullptr) {
    handles.graph->Release();
    handles.graph = nullptr;
  }
  if (handles.builder != nullptr) {
    handles.builder->Release();
    handles.builder = nullptr;
  }
  server::DestroyGrabberPair(server::TheGrabberPair());
  // Cleared so the shared pointer never refers to a destroyed pair.
  server::TheGrabberPair() = nullptr;
}

// Takes the renderers out of the graph, leaving the grabbers' outputs unconnected. The file
// source paces itself by the clock, so the file is still sent in real time.
void RemoveRenderers(IGraphBuilder* graph) {
  ComPtr<IEnumFilters> filters;
  // If the filters cannot be listed, the renderers stay and the file plays as it would without
  // --no-playback.
  if (FAILED(graph->EnumFilters(filters.Put()))) return;
  std::vector<ComPtr<IBaseFilter>> renderers;
  ComPtr<IBaseFilter> filter;
  while (filters->Next(1, filter.Put(), nullptr) == S_OK) {
    CLSID classId = {};
    // Matched by class ID: only these two renderer classes are taken out; the grabbers and the
    // source stay.
    if (SUCCEEDED(filter->GetClassID(&classId)) &&
        (classId == CLSID_VideoRenderer || classId == CLSID_AudioRender)) {
      renderers.push_back(filter);
    }
  }
  // Removed after the walk, so the graph does not change while its enumerator is in use.
  for (const ComPtr<IBaseFilter>& renderer : renderers) graph->RemoveFilter(renderer.Get());
}

// "video" and "audio" for the grabbers that got a stream.
std::string ConnectedStreams(const server::GrabberPair& pair) {
  std::string streams;
  for (ISampleGrabber* grabber : {pair.videoGrabberControl, pair.audioGrabberControl}) {
    AM_MEDIA_TYPE type = {};
    if (grabber == nullptr || FAILED(grabber->GetConnectedMediaType(&type))) continue;
    if (!streams.empty()) streams += " and ";
    // Named by the connected major type, so a connected grabber whose type is not video is
    // reported as audio.
    streams += type.majortype == MEDIATYPE_Video ? "video" : "audio";
    FreeMediaType(type);
  }
  return streams;
}

}  // namespace

int RunFileBroadcast(const CastOptions& options, const volatile sig_atomic_t* stopRequested) {
  if (FAILED(StartMediaLayer())) {
    std::fprintf(stderr, "velmora-cast: the media layer cannot start\n");
    return 1;
  }
  // Set before the graph is built, so the audio renderer it gets needs no device.
  UseSilentAudioOutput(true);

  server::ServerSettings& settings = server::TheServerSettings();
  settings.bindAddress = options.bind;
  settings.port = std::to_string(options.port);
  settings.clientsPerRoute = options.clientsPerRoute;
  settings.routes = options.routes;
  settings.sourceMode = server::SourceMode::kFile;
  settings.sourcePath = options.filePath;

  // Created and published before BuildFileGraph; a failure here returns without TearDown, since
  // nothing has been built yet.
  server::GrabberPair* pair = server::CreateGrabberPair();
  if (pair == nullptr) {
    std::fprintf(stderr, "velmora-cast: cannot create the sample grabbers\n");
    return 1;
  }
  server::TheGrabberPair() = pair;
  if (!server::BuildFileGraph(options.filePath.c_str())) {
    std::fprintf(stderr, "velmora-cast: cannot play %s (missing, unreadable or not a media file)\n",
                 options.filePath.c_str());
    TearDown();
    return 1;
  }
  if (options.noPlayback) RemoveRenderers(server::TheServerGraph().graph);
  // Read from the grabbers' connections before the graph starts; empty means neither grabber got a
  // stream, which is refused below once the control check passes.
  const std::string streams = ConnectedStreams(*pair);
  server::StartGraph(nullptr, nullptr);
  server::ServerGraph& handles = server::TheServerGraph();
  if (handles.control == nullptr) {
    std::fprintf(stderr, "velmora-cast: the graph offers no playback control\n");
    TearDown();
    return 1;
  }
  if (streams.empty()) {
    std::fprintf(stderr, "velmora-cast: %s has no stream that can be broadcast\n",
                 options.filePath.c_str());
    TearDown();
    return 1;
  }
  if (pair->channel == nullptr) {
    std::fprintf(stderr,
                 "velmora-cast: broadcasting could not start on %s:%d (the port is in use, the "
                 "address is not one of this machine, or the media types are too large)\n",
                 options.bind.c_str(), options.port);
    TearDown();
    return 1;
  }
  std::printf("broadcasting %s (%s) on %s:%d\n", options.filePath.c_str(), streams.c_str(),
              options.bind.c_str(), options.port);
  std::fflush(stdout);

  LONGLONG duration = 0;
  // Without a known positive duration, the end-of-file test below is always false, so only
  // --duration or a signal ends the broadcast.
  const bool knowsDuration = SUCCEEDED(handles.seeking->GetDuration(&duration)) && duration > 0;
  WhileBroadcasting(
      *pair->channel, options.routes, options.stats, options.durationSeconds, stopRequested, [&] {
        LONGLONG position = 0;
        return knowsDuration && SUCCEEDED(handles.seeking->GetCurrentPosition(&position)) &&
               position >= duration;
      });
  // A stop by signal, by --duration or at the end of the file returns 0 after the same teardown.
  TearDown();
  return 0;
}

}  // namespace velmora::tools
