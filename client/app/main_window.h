// MainWindow: the client's one window. It is registered as class "VLMCLIENT" under the first
// title "Buffering", so that the receive engine's buffering notice (WM_USER, posted to the
// window found by that class and title) reaches it; the notice sets the title to the server's
// label, after which no later notice finds the window. Creating it (Create) starts the current
// player in it; closing it closes the player and ends the program.
//
// Commands, by number: IDM_MUTE and IDM_FULL_SCREEN toggle the sound and the full-screen video,
// their state being only the check marks of the popup menu's two items, and doing nothing
// without a player with a volume or video window; IDM_FILTERS shows the FiltersDialog. The
// popup menu opens where the right button is released, over the window or its video; the
// accelerators (F11, Alt+Enter, Ctrl+F) are window-wide actions, which the video surface also
// carries while the video is on a screen of its own.
//
// Ownership: the window owns its menu, actions and dialogs; the current player
// (TheCurrentPlayback) is closed by the window when it closes or is destroyed.
// Threads: the UI thread only; the posted notice is queued to it by the window map.
#ifndef VELMORA_CLIENT_APP_MAIN_WINDOW_H_
#define VELMORA_CLIENT_APP_MAIN_WINDOW_H_

#include <QWidget>
#include <functional>
#include <string>

#include "client/app/server_list.h"
#include "client/playback/playback_graph.h"
#include "platform/ui/qt_window.h"
#include "platform/ui/window_registry.h"

class QAction;
class QMenu;

namespace velmora::client {

class MainWindow : public QWidget {
 public:
  // A hidden window, registered and titled "Buffering", for `server` as the connect dialog
  // accepted it; `serverLabel` becomes its title when buffering is done. `onDestroy` runs once
  // when the window is closed (the program's quit); it may be empty.
  MainWindow(ServerFields server, std::string serverLabel, std::function<void()> onDestroy,
             PlaybackServices services = {});
  ~MainWindow() override;

  // The window's creation: starts the current player for the server, fitting the window to the
  // video. Shows the window and returns true when there is a player; otherwise destroys the
  // window's side (the player, the quit) and returns false.
  bool Create();
  // The accelerators: F11, Alt+Enter (both Enter keys) and Ctrl+F.
  void CreateAccelerators();
  // The popup menu with its two unchecked items, "&Mute\tF11" and "&Full Screen\tAlt+Enter".
  void CreatePopupMenu();
  // Closes the player and runs the quit, once.
  void Destroy();

  // Carries out command `id` as the menu and the accelerators send it.
  void Command(int id);

  ui::WindowHandle handle() const { return handle_; }
  QMenu* popupMenu() const { return menu_; }
  QAction* muteItem() const { return muteItem_; }
  QAction* fullScreenItem() const { return fullScreenItem_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void OnPostedMessage(uint32_t message);
  void ToggleMute();
  void ToggleFullScreen();
  void ShowFilters();
  QAction* AddAccelerator(int command, QList<QKeySequence> keys);

  const ServerFields server_;
  const std::string serverLabel_;
  std::function<void()> onDestroy_;  // emptied when it has run
  const PlaybackServices services_;
  ui::QtWindow window_{this};
  ui::WindowHandle handle_ = 0;
  QMenu* menu_ = nullptr;  // owned (child); null until CreatePopupMenu
  QAction* muteItem_ = nullptr;
  QAction* fullScreenItem_ = nullptr;
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_APP_MAIN_WINDOW_H_
