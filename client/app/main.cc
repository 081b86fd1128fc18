// velmora-client: the viewer. It asks for a server in the connect dialog, opens a window that
// shows "Buffering" while the stream is gathered and then plays it, and ends when the window is
// closed. It reads no command line and exits with 0 whatever happens.
#include <QApplication>

#include "client/app/client_icon.h"
#include "client/app/client_resources.h"
#include "client/app/connect_dialog.h"
#include "client/app/main_window.h"
#include "client/app/server_list.h"
#include "platform/com/initialize.h"
#include "platform/media/gst/media_layer.h"
#include "platform/net/socket_layer.h"
#include "platform/ui/qt_property_frame.h"
#include "platform/ui/qt_video_surface.h"

namespace velmora::client {
namespace {

int RunClient(QApplication& app) {
  ServerFields server;
  {
    ConnectDialog dialog;
    if (dialog.exec() == ConnectDialog::kIdCancel) return 0;
    server = dialog.server();
  }
  const std::string serverLabel = FormatServerEntry(server);

  if (!net::StartSocketLayer()) return 0;
  CoInitialize(nullptr);
  // The media classes and the Qt faces of the video window and the property pages, before any
  // graph is built.
  StartMediaLayer();
  ui::InstallQtVideoSurfaces();
  ui::InstallQtPropertyFrame();

  {
    MainWindow window(server, serverLabel, [&app] { app.exit(0); });
    if (window.Create()) {
      window.CreateAccelerators();
      window.CreatePopupMenu();
      app.exec();
    }
  }  // the window, its menu and any player left go here

  CoUninitialize();
  net::StopSocketLayer();
  return 0;
}

}  // namespace
}  // namespace velmora::client

int main(int argc, char** argv) {
  // The command line is not the program's input: Qt gets the program name alone, so that no
  // argument changes what it does.
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("velmora-client"), nullptr};
  QApplication app(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("velmora-client"));
  QApplication::setDesktopFileName(QStringLiteral("velmora-client"));
  QApplication::setWindowIcon(velmora::client::ClientIcon());
  return velmora::client::RunClient(app);
}
