#include "server/app/testing/app_test.h"

#include <arpa/inet.h>

#include <QApplication>
#include <QFontDatabase>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/com/class_registry.h"
#include "platform/media/gst/audio_renderer.h"
#include "platform/media/gst/media_layer.h"
#include "platform/media/gst/testing/media_files.h"
#include "platform/media/media_classes.h"
#include "platform/net/testing/loopback.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_video_surface.h"
#include "server/capture/grabber_pair.h"
#include "server/capture/server_graph.h"
#include "server/capture/server_settings.h"

namespace velmora::server::testing {
namespace {

template <typename T>
void ReleaseAndClear(T*& handle) {
  if (handle != nullptr) handle->Release();
  handle = nullptr;
}

}  // namespace

void EnsureApplication() {
  if (QApplication::instance() == nullptr) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "server_app_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives as long as the test program
  }
  // The windows under test end the event loops themselves, as in the program.
  QApplication::setQuitOnLastWindowClosed(false);
#if defined(__SANITIZE_ADDRESS__)
  // Fontconfig keeps parts of its configuration unreachable once loaded; loading it here, with
  // leak checking paused, keeps that out of the reports, which then show our own leaks only.
  __lsan_disable();
  QFontDatabase::families();
  __lsan_enable();
#endif
}

void AppTest::SetUpTestSuite() {
  EnsureApplication();
  ASSERT_EQ(StartMediaLayer(), S_OK);
  UseSilentAudioOutput(true);
  ui::InstallQtVideoSurfaces();
}

void AppTest::SetUp() {
  TheGrabberPair() = CreateGrabberPair();
  ASSERT_NE(TheGrabberPair(), nullptr);
  ASSERT_TRUE(ResetGraph());
  ServerSettings& settings = TheServerSettings();
  settings = ServerSettings{};
  settings.bindAddress = "127.0.0.1";
  settings.port = FreePort();
  settings.clientsPerRoute = 40;
  settings.routes = 4;
  ui::SetMessageBoxHandlerForTesting(
      [this](ui::WindowHandle owner, const char* text, const char* caption, unsigned type) {
        boxes.push_back({owner, text, caption, type});
        return ui::IDOK;
      });
}

void AppTest::TearDown() {
  ui::SetMessageBoxHandlerForTesting(nullptr);
  ReleaseGraphControls();
  ServerGraph& handles = TheServerGraph();
  ReleaseAndClear(handles.graph);
  ReleaseAndClear(handles.builder);
  DestroyGrabberPair(TheGrabberPair());
  TheGrabberPair() = nullptr;
  // Widgets deleted later, and pictures still queued, go before the next test.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
}

std::string AppTest::MakeClip(int seconds) {
  const std::string path = velmora::testing::MakeMediaFile(velmora::testing::MediaKind::kH264AacMp4,
                                                           tmp.path(), seconds, 320, 240);
  EXPECT_FALSE(path.empty());
  return path;
}

std::string FreeLoopbackPort() {
  auto socket = net::testing::BoundLoopbackSocket();
  if (!socket) return "0";
  const auto address = socket->LocalAddress();
  return std::to_string(ntohs(address->port));
}

}  // namespace velmora::server::testing
