// MainWindow: the server's window (class "VLMSERVER"), titled with the source path or
// "<capture>". It shows the source's video at its native size with, for a media file, a seek
// bar below (whole seconds; it follows the position once a second and seeks when its thumb is
// released). Its popup menu and keys mute the local playback (F11), pause the graph and with it
// the broadcast (Ctrl+P), show the video on the whole screen (Alt+Enter) and open the Filters
// dialog (Ctrl+F); the keys work over the video and in full screen too.
//
// Broadcasting starts when the window is created (StartGraph) and the window's end releases the
// graph's controls and handle and asks the event loop to quit; there is no other way to stop.
//
// Ownership: the window owns its seek bar, timer, actions and popup menu. The media handles are
// TheServerGraph()'s. Threads: the UI thread only.
#ifndef VELMORA_SERVER_APP_MAIN_WINDOW_H_
#define VELMORA_SERVER_APP_MAIN_WINDOW_H_

#include <QWidget>
#include <string>

#include "platform/ui/window_registry.h"

class QAction;
class QMenu;
class QSlider;
class QTimer;

namespace velmora::server {

class MainWindow : public QWidget {
 public:
  // A window titled `title`, registered under the class name and not shown.
  explicit MainWindow(const std::string& title);
  ~MainWindow() override;

  // The window's creation: the seek bar (File mode), StartGraph, the seek bar's range and timer;
  // then the window is shown, or, without media control, it ends itself. True when it is shown.
  // When the broadcast could not start although there is a stream, a warning follows once the
  // event loop runs.
  bool Create();

  // The accelerators (F11, Ctrl+P, Alt+Enter, Ctrl+F) and the popup menu (Mute, Pause, Full
  // Screen, unchecked).
  void LoadAccelerators();
  void BuildPopupMenu();

  // Runs a command (ID_MUTE, ID_FULL_SCREEN, ID_PAUSE, ID_FILTERS), as its key or menu item does.
  void Command(int id);

  // The timer's tick: the seek bar moves to the playing position, unless its thumb is dragged.
  void FollowPosition();

  QMenu* popupMenu() const { return popupMenu_; }
  QAction* action(int id) const;
  QSlider* seekBar() const { return seekBar_; }
  bool dragging() const { return dragging_; }
  ui::WindowHandle handle() const { return handle_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The window's end: timer stopped, controls and graph handle released, quit posted. Once.
  void Destroy();
  void WarnIfNotBroadcasting();
  void OnSeekBarAction(int action);
  void OnSeekBarReleased();
  void OnMute(QAction* action);
  void OnFullScreen(QAction* action);
  void OnPause(QAction* action);

  ui::WindowHandle handle_ = 0;
  QSlider* seekBar_ = nullptr;  // File mode only
  QTimer* timer_ = nullptr;     // timer 1, with the seek bar
  bool dragging_ = false;       // the seek bar's thumb is being dragged
  QAction* mute_ = nullptr;
  QAction* fullScreen_ = nullptr;
  QAction* pause_ = nullptr;
  QAction* filters_ = nullptr;
  QMenu* popupMenu_ = nullptr;
  bool destroyed_ = false;
};

}  // namespace velmora::server

#endif  // VELMORA_SERVER_APP_MAIN_WINDOW_H_
