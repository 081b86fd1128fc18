// The server program's icon (IDI_SERVER): a broadcast mast sending waves both ways. The same
// picture ships as velmora-server.svg for the desktop's menus.
#ifndef VELMORA_SERVER_APP_SERVER_ICON_H_
#define VELMORA_SERVER_APP_SERVER_ICON_H_

#include <QIcon>

namespace velmora::server {

// Drawn at the usual icon sizes. Needs a QGuiApplication.
QIcon ServerIcon();

}  // namespace velmora::server

#endif  // VELMORA_SERVER_APP_SERVER_ICON_H_
