/*
 * Keeps the server's media handles in one function-local ServerGraph and the grabber pair in a
 * function-local pointer, both reached through accessors. ResetGraph makes a fresh builder and
 * graph. BuildFileGraph calls it, then adds the pair's grabbers before RenderFile so the rendered
 * streams can route through them. StartGraph queries the four controls, reads each grabber's
 * connected type to learn which streams exist, sizes and embeds the video, opens the broadcast
 * channel and runs the graph. ReleaseGraphControls undoes StartGraph's queries, while the builder
 * and graph are released only by the next ResetGraph or by whoever clears those handles.
 */
#include "server/capture/server_graph.h"

#include "platform/com/class_registry.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type.h"
#include "platform/media/wide_string.h"
#include "platform/os/leading_integer.h"
#include "server/capture/server_settings.h"
#include "server/engine/broadcast_channel.h"

namespace velmora::server {
namespace {

// A path converted for RenderFile holds at most this many units.
constexpr size_t kMaxWidePath = 1000;

// Releases the one reference the handle holds and nulls it, so a second call or a later null check
// sees it gone; a null handle is left as it is.
template <typename T>
void ReleaseAndClear(T*& handle) {
  if (handle != nullptr) {
    handle->Release();
    handle = nullptr;
  }
}

// Stores the queried interface, or null when QueryInterface fails, so the caller can test each
// handle for null afterwards.
template <typename T>
void QueryInto(IUnknown* object, const IID& iid, T** handle) {
  void* face = nullptr;
  *handle = SUCCEEDED(object->QueryInterface(iid, &face)) ? static_cast<T*>(face) : nullptr;
}

// The grabber's connected media type; all zero when it cannot be read.
AM_MEDIA_TYPE ConnectedType(ISampleGrabber* grabber) {
  // On failure the type is set back to all zero, so its major type matches neither MEDIATYPE_Video
  // nor MEDIATYPE_Audio and StartGraph treats the stream as absent.
  AM_MEDIA_TYPE type = {};
  if (grabber == nullptr || FAILED(grabber->GetConnectedMediaType(&type))) type = {};
  return type;
}

}  // namespace

ServerGraph& TheServerGraph() {
  // Function-local static: made on the first call and shared by every caller for the rest of the
  // process.
  static ServerGraph graph;
  return graph;
}

GrabberPair*& TheGrabberPair() {
  // Returned by reference so start-up code and tests can assign the pair through the accessor
  // itself.
  static GrabberPair* pair = nullptr;
  return pair;
}

bool ResetGraph() {
  ServerGraph& handles = TheServerGraph();
  // Both old handles are released before the new ones are made; when only one creation succeeds,
  // that one stays in the handles and false is returned.
  ReleaseAndClear(handles.builder);
  ReleaseAndClear(handles.graph);
  void* object = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC,
                                 IID_ICaptureGraphBuilder2, &object))) {
    handles.builder = static_cast<ICaptureGraphBuilder2*>(object);
  }
  object = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IGraphBuilder, &object))) {
    handles.graph = static_cast<IGraphBuilder*>(object);
  }
  if (handles.builder == nullptr || handles.graph == nullptr) return false;
  handles.builder->SetFiltergraph(handles.graph);
  return true;
}

bool BuildFileGraph(const char* path) {
  if (!ResetGraph()) return false;
  ServerGraph& handles = TheServerGraph();
  // One unit beyond kMaxWidePath leaves room for the terminator.
  WCHAR widePath[kMaxWidePath + 1];
  Utf8ToWide(path, widePath, kMaxWidePath + 1);
  GrabberPair* pair = TheGrabberPair();
  // The grabbers go into the graph before RenderFile, so the render can pass each stream through
  // the grabber that accepts its major type; without a pair the file is rendered straight to its
  // renderers.
  if (pair != nullptr) {
    if (pair->videoGrabber != nullptr) {
      handles.graph->AddFilter(pair->videoGrabber, u"Video Grabber");
    }
    if (pair->audioGrabber != nullptr) {
      handles.graph->AddFilter(pair->audioGrabber, u"Audio Grabber");
    }
  }
  return SUCCEEDED(handles.graph->RenderFile(widePath, nullptr));
}

void StartGraph(ui::Window* mainWindow, ui::Window* seekBar) {
  ServerGraph& handles = TheServerGraph();
  if (handles.graph == nullptr) return;
  QueryInto(handles.graph, IID_IMediaControl, &handles.control);
  QueryInto(handles.graph, IID_IMediaSeeking, &handles.seeking);
  QueryInto(handles.graph, IID_IVideoWindow, &handles.videoWindow);
  QueryInto(handles.graph, IID_IBasicAudio, &handles.basicAudio);
  // All four controls are needed; a partial set is released again so no handle is left half
  // obtained.
  if (handles.control == nullptr || handles.seeking == nullptr || handles.videoWindow == nullptr ||
      handles.basicAudio == nullptr) {
    ReleaseGraphControls();
    return;
  }

  GrabberPair* pair = TheGrabberPair();
  AM_MEDIA_TYPE video = ConnectedType(pair != nullptr ? pair->videoGrabberControl : nullptr);
  AM_MEDIA_TYPE audio = ConnectedType(pair != nullptr ? pair->audioGrabberControl : nullptr);
  const bool hasVideo = video.majortype == MEDIATYPE_Video;
  const bool hasAudio = audio.majortype == MEDIATYPE_Audio;

  // Worked example: with a 320 by 240 video, a frame 8 wide and 30 high and a 25-high seek bar,
  // the main window becomes 328 by 295, and the seek bar is placed at 0,240 and made 320 wide.
  LONG width = kNoVideoWidth;
  LONG height = kNoVideoHeight;
  if (hasVideo) {
    LONG left = 0;
    LONG top = 0;
    handles.videoWindow->GetWindowPosition(&left, &top, &width, &height);
  }
  if (mainWindow != nullptr) {
    const ui::Rect outer = mainWindow->GetWindowRect();
    const ui::Rect client = mainWindow->GetClientRect();
    const int seekBarHeight = seekBar != nullptr ? seekBar->GetWindowRect().height() : 0;
    mainWindow->SetWindowPos(0, 0, width + (outer.width() - client.width()),
                             height + seekBarHeight + (outer.height() - client.height()),
                             ui::SWP_NOMOVE | ui::SWP_NOZORDER);
    if (seekBar != nullptr) {
      seekBar->SetWindowPos(0, height, width, seekBarHeight, ui::SWP_NOZORDER);
    }
    if (hasVideo) {
      handles.videoWindow->put_Owner(mainWindow->handle());
      handles.videoWindow->put_WindowStyle(WS_CHILD);
      handles.videoWindow->SetWindowPosition(0, 0, width, height);
      handles.videoWindow->put_MessageDrain(mainWindow->handle());
    }
  }

  // With neither stream connected no channel is opened and Run is not called; the channel opens
  // before Run, so it is in place when the grabbers start delivering samples.
  if ((hasVideo || hasAudio) && pair != nullptr) {
    const ServerSettings& settings = TheServerSettings();
    const int port = os::LeadingInteger(settings.port);
    // A number beyond 16 bits would otherwise bind another port than the one typed.
    if (port >= 1 && port <= 65535) {
      OpenBroadcastChannel(pair, settings.bindAddress.c_str(), port, settings.clientsPerRoute,
                           settings.routes);
    }
    handles.control->Run();
  }
  FreeMediaType(video);
  FreeMediaType(audio);
}

void ReleaseGraphControls() {
  ServerGraph& handles = TheServerGraph();
  ReleaseAndClear(handles.basicAudio);
  // The video window is hidden and its owner cleared before the release, so it no longer sits
  // inside the main window once it is dropped.
  if (handles.videoWindow != nullptr) {
    handles.videoWindow->put_Visible(OAFALSE);
    handles.videoWindow->put_Owner(0);
    ReleaseAndClear(handles.videoWindow);
  }
  ReleaseAndClear(handles.seeking);
  ReleaseAndClear(handles.control);
}

}  // namespace velmora::server
