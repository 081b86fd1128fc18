#include "server/app/server_program.h"

#include <QApplication>
#include <memory>

#include "platform/com/class_registry.h"
#include "platform/com/initialize.h"
#include "platform/media/gst/media_layer.h"
#include "platform/media/media_classes.h"
#include "platform/net/socket_layer.h"
#include "platform/ui/qt_property_frame.h"
#include "platform/ui/qt_video_surface.h"
#include "server/app/main_window.h"
#include "server/app/resource_ids.h"
#include "server/app/settings_dialog.h"
#include "server/capture/grabber_pair.h"
#include "server/capture/server_graph.h"
#include "server/capture/server_settings.h"

namespace velmora::server {
namespace {

template <typename T>
void ReleaseAndClear(T*& handle) {
  if (handle != nullptr) {
    handle->Release();
    handle = nullptr;
  }
}

// The end of every run: the graph (its last reference is the builder's, whose release stops
// it), then the grabber pair with the broadcast channel, the object model and the sockets.
int TearDown() {
  ServerGraph& handles = TheServerGraph();
  ReleaseAndClear(handles.graph);
  ReleaseAndClear(handles.builder);
  DestroyGrabberPair(TheGrabberPair());
  TheGrabberPair() = nullptr;
  CoUninitialize();
  net::StopSocketLayer();
  return 0;
}

// Creates the capture graph builder and the filter graph and attaches the graph to it.
bool CreateGraph() {
  ServerGraph& handles = TheServerGraph();
  void* object = nullptr;
  if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC,
                              IID_ICaptureGraphBuilder2, &object))) {
    return false;
  }
  handles.builder = static_cast<ICaptureGraphBuilder2*>(object);
  object = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              &object))) {
    return false;
  }
  handles.graph = static_cast<IGraphBuilder*>(object);
  handles.builder->SetFiltergraph(handles.graph);
  return true;
}

}  // namespace

int RunServerProgram() {
  if (!net::StartSocketLayer()) return 0;
  CoInitialize(nullptr);
  // The windows end the program themselves; the settings dialog closing is no reason to quit.
  QApplication::setQuitOnLastWindowClosed(false);
  if (FAILED(StartMediaLayer())) return TearDown();
  ui::InstallQtVideoSurfaces();
  ui::InstallQtPropertyFrame();

  TheGrabberPair() = CreateGrabberPair();
  if (TheGrabberPair() == nullptr) return TearDown();
  if (!CreateGraph()) return TearDown();

  {
    SettingsDialog settings;
    if (settings.exec() != IDOK) return TearDown();
  }
  if (TheServerSettings().sourceMode == SourceMode::kCapture) {
    TheServerSettings().sourcePath = "<capture>";
  }

  auto window = std::make_unique<MainWindow>(TheServerSettings().sourcePath);
  if (window->Create()) {
    window->LoadAccelerators();
    window->BuildPopupMenu();
    QApplication::exec();
  }
  // The window goes with its popup menu before the graph.
  window.reset();
  return TearDown();
}

}  // namespace velmora::server
