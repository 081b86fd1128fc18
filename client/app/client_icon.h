// The client program's icon, drawn in code at the sizes a window icon needs, after the same
// design as the velmora-client.svg installed for the desktop: a play triangle on a blue
// rounded square, with two broadcast arcs.
//
// Threads: the UI thread, once a QApplication exists (pixmaps).
#ifndef VELMORA_CLIENT_APP_CLIENT_ICON_H_
#define VELMORA_CLIENT_APP_CLIENT_ICON_H_

#include <QIcon>

namespace velmora::client {

QIcon ClientIcon();

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_APP_CLIENT_ICON_H_
