/*
 * Implements the server's main window. Create builds the seek bar in file mode and starts the
 * graph through StartGraph; it then shows the window, or ends it when no media control exists.
 * Keyboard shortcuts and the popup menu share the same QActions. Each action goes through Command
 * to a handler that flips its check mark only when the matching graph interface exists. A
 * one-second timer copies the graph position into the seek bar except during a drag, and releasing
 * the thumb seeks. All media calls use the shared TheServerGraph() handles, which Destroy releases
 * once before posting the application's quit.
 */
#include "server/app/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPalette>
#include <QSlider>
#include <QTimer>
#include <cstdint>

#include "platform/media/media_guids.h"
#include "platform/media/media_type.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_window.h"
#include "platform/ui/qt_window_map.h"
#include "server/app/filters_dialog.h"
#include "server/app/resource_ids.h"
#include "server/app/server_icon.h"
#include "server/capture/server_graph.h"
#include "server/capture/server_settings.h"

namespace velmora::server {
namespace {

// Media time counts 100 ns units; the seek bar counts seconds.
constexpr LONGLONG kUnitsPerSecond = 10'000'000;
// FollowPosition runs on every timeout, so the seek bar trails the playing position by up to one
// second.
constexpr int kTimerPeriodMs = 1000;
// The seek bar's size when made; the window's sizing keeps its height.
constexpr int kSeekBarWidth = 100;
constexpr int kSeekBarHeight = 25;
// These are the two ends of IBasicAudio's volume scale in hundredths of a decibel: −10000 is
// silent and 0 is full volume.
constexpr LONG kSilence = -10000;
constexpr LONG kFullVolume = 0;

// Whether the grabber has a stream of `major` connected.
bool Connected(ISampleGrabber* grabber, const GUID& major) {
  AM_MEDIA_TYPE type = {};
  // A null grabber or a failed query counts as not connected; the media type is freed only after a
  // successful query.
  if (grabber == nullptr || FAILED(grabber->GetConnectedMediaType(&type))) return false;
  const bool connected = type.majortype == major;
  FreeMediaType(type);
  return connected;
}

}  // namespace

MainWindow::MainWindow(const std::string& title) : QWidget(nullptr, Qt::Window) {
  setObjectName(kWindowClass);
  setWindowTitle(QString::fromStdString(title));
  setWindowIcon(ServerIcon());
  QPalette background = palette();
  background.setColor(QPalette::Window, Qt::black);
  setPalette(background);
  setAutoFillBackground(true);
  // The registry callback ignores every message it gets; handle_ is kept as the owner for message
  // boxes.
  handle_ = ui::RegisterQtWindow(this, kWindowClass, [](uint32_t, uintptr_t, intptr_t) {});
}

MainWindow::~MainWindow() = default;

bool MainWindow::Create() {
  ServerGraph& handles = TheServerGraph();
  ui::QtWindow window(this);
  if (TheServerSettings().sourceMode == SourceMode::kFile) {
    // The seek bar is made before StartGraph so it can be handed to the graph along with the
    // window.
    seekBar_ = new QSlider(Qt::Horizontal, this);
    seekBar_->setObjectName("SeekBar");
    seekBar_->setTickPosition(QSlider::NoTicks);
    seekBar_->setGeometry(0, 0, kSeekBarWidth, kSeekBarHeight);
    seekBar_->show();
    connect(seekBar_, &QSlider::actionTriggered, this, &MainWindow::OnSeekBarAction);
    connect(seekBar_, &QSlider::sliderReleased, this, &MainWindow::OnSeekBarReleased);
    ui::QtWindow seekBar(seekBar_);
    StartGraph(&window, &seekBar);
    if (handles.seeking != nullptr) {
      LONGLONG duration = 0;
      handles.seeking->GetDuration(&duration);
      // The trackbar's range is 16 bits wide.
      seekBar_->setRange(0, static_cast<uint16_t>(duration / kUnitsPerSecond));
      seekBar_->setValue(0);
    }
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &MainWindow::FollowPosition);
    timer_->start(kTimerPeriodMs);
  } else {
    StartGraph(&window, nullptr);
  }
  // Without media control the window ends at once: Destroy releases the graph and posts quit, and
  // Create reports false without showing anything.
  if (handles.control == nullptr) {
    Destroy();
    return false;
  }
  show();
  update();
  WarnIfNotBroadcasting();
  return true;
}

void MainWindow::WarnIfNotBroadcasting() {
  const GrabberPair* pair = TheGrabberPair();
  // A channel on the pair means broadcasting is running; with no pair there is nothing to check.
  if (pair == nullptr || pair->channel != nullptr) return;
  // With no stream there is nothing to broadcast, and nothing has failed.
  if (!Connected(pair->videoGrabberControl, MEDIATYPE_Video) &&
      !Connected(pair->audioGrabberControl, MEDIATYPE_Audio)) {
    return;
  }
  const ServerSettings& settings = TheServerSettings();
  // The text is built now and copied into the queued call, so the warning names the address and
  // port as they were at creation.
  const std::string text =
      "Broadcasting could not start on " + settings.bindAddress + ":" + settings.port + ".";
  // Shown once the window is up and the event loop runs; the video goes on meanwhile.
  QMetaObject::invokeMethod(
      this,
      [this, text] {
        ui::MessageBoxA(handle_, text.c_str(), "Server", ui::MB_OK | ui::MB_ICONWARNING);
      },
      Qt::QueuedConnection);
}

void MainWindow::LoadAccelerators() {
  auto make = [this](int id, const char* name, const char* text, QList<QKeySequence> keys,
                     bool checkable) {
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    action->setData(id);
    action->setShortcuts(keys);
    // Because the actions are added to the window with window scope, the shortcuts fire whenever
    // the window is active, without the menu being open.
    action->setShortcutContext(Qt::WindowShortcut);
    action->setCheckable(checkable);
    addAction(action);
    connect(action, &QAction::triggered, this, [this, action, id] {
      // Qt flips a check mark before the command runs; the command decides it itself, and a
      // command that cannot act leaves it as it was.
      if (action->isCheckable()) action->setChecked(!action->isChecked());
      Command(id);
    });
    return action;
  };
  // Filters is neither checkable nor in the popup menu; it runs from Ctrl+F or through Command.
  filters_ = make(ID_FILTERS, "ID_FILTERS", "Filters", {QKeySequence(Qt::CTRL | Qt::Key_F)}, false);
  fullScreen_ =
      make(ID_FULL_SCREEN, "ID_FULL_SCREEN", "&Full Screen\tAlt+Enter",
           {QKeySequence(Qt::ALT | Qt::Key_Return), QKeySequence(Qt::ALT | Qt::Key_Enter)}, true);
  mute_ = make(ID_MUTE, "ID_MUTE", "&Mute\tF11", {QKeySequence(Qt::Key_F11)}, true);
  pause_ = make(ID_PAUSE, "ID_PAUSE", "&Pause\tCtrl+P", {QKeySequence(Qt::CTRL | Qt::Key_P)}, true);
}

void MainWindow::BuildPopupMenu() {
  // The menu reuses the accelerator actions, so keys and menu share their check marks.
  // LoadAccelerators must run first, or there are no actions to add yet.
  popupMenu_ = new QMenu(this);
  popupMenu_->setObjectName("PopupMenu");
  popupMenu_->addAction(mute_);
  popupMenu_->addAction(pause_);
  popupMenu_->addAction(fullScreen_);
}

QAction* MainWindow::action(int id) const {
  switch (id) {
    case ID_MUTE:
      return mute_;
    case ID_FULL_SCREEN:
      return fullScreen_;
    case ID_PAUSE:
      return pause_;
    case ID_FILTERS:
      return filters_;
    default:
      // Unknown ids give null.
      return nullptr;
  }
}

void MainWindow::Command(int id) {
  switch (id) {
    case ID_MUTE:
      OnMute(mute_);
      break;
    case ID_FULL_SCREEN:
      OnFullScreen(fullScreen_);
      break;
    case ID_PAUSE:
      OnPause(pause_);
      break;
    case ID_FILTERS:
      RunFiltersDialog(this);
      break;
    default:
      // Other ids are ignored.
      break;
  }
}

void MainWindow::OnMute(QAction* action) {
  const bool wasChecked = action->isChecked();
  IBasicAudio* audio = TheServerGraph().basicAudio;
  // With no audio interface the check mark stays as it was and nothing changes. Otherwise checked
  // means muted, so unchecking restores full volume.
  if (audio == nullptr) return;
  action->setChecked(!wasChecked);
  audio->put_Volume(wasChecked ? kFullVolume : kSilence);
}

void MainWindow::OnFullScreen(QAction* action) {
  const bool wasChecked = action->isChecked();
  IVideoWindow* video = TheServerGraph().videoWindow;
  // Same pattern as mute: the mark flips only when a video window exists, and checked means full
  // screen.
  if (video == nullptr) return;
  action->setChecked(!wasChecked);
  video->put_FullScreenMode(wasChecked ? OAFALSE : OATRUE);
}

void MainWindow::OnPause(QAction* action) {
  const bool wasChecked = action->isChecked();
  IMediaControl* control = TheServerGraph().control;
  if (control == nullptr) return;
  action->setChecked(!wasChecked);
  // A checked Pause means paused, so unchecking runs the graph again.
  if (wasChecked) {
    control->Run();
  } else {
    control->Pause();
  }
}

void MainWindow::FollowPosition() {
  IMediaSeeking* seeking = TheServerGraph().seeking;
  // While the thumb is being dragged the timer leaves it alone, so the drag is not pulled back.
  if (seeking == nullptr || dragging_ || seekBar_ == nullptr) return;
  LONGLONG position = 0;
  seeking->GetCurrentPosition(&position);
  // Truncates to seconds, e.g. 125,000,000 units is 12 s.
  seekBar_->setValue(static_cast<int>(position / kUnitsPerSecond));
}

void MainWindow::OnSeekBarAction(int action) {
  if (TheServerGraph().seeking == nullptr) return;
  // Only a mouse drag of the thumb sets dragging_; keyboard or page steps do not, and the seek
  // itself happens on release.
  if (action == QAbstractSlider::SliderMove && seekBar_->isSliderDown()) dragging_ = true;
}

void MainWindow::OnSeekBarReleased() {
  IMediaSeeking* seeking = TheServerGraph().seeking;
  if (seeking == nullptr) return;
  // Cleared before seeking so the next tick follows the new position again.
  dragging_ = false;
  // A thumb at 30 gives 300,000,000 units. Only the start position is set, and the stop position
  // is left as it was.
  LONGLONG position = LONGLONG{seekBar_->sliderPosition()} * kUnitsPerSecond;
  seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                        AM_SEEKING_NoPositioning);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing ends the program: Destroy posts quit before the close is accepted.
  Destroy();
  event->accept();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  IVideoWindow* video = TheServerGraph().videoWindow;
  // Without a video window neither the video nor the seek bar is repositioned.
  if (video == nullptr) return;
  // For example, a 640 × 505 window with a 25-pixel bar puts the video at 640 × 480 at the top and
  // the bar at y = 480 across the full width.
  const int videoHeight = seekBar_ != nullptr ? height() - seekBar_->height() : height();
  if (seekBar_ != nullptr) seekBar_->setGeometry(0, videoHeight, width(), seekBar_->height());
  video->SetWindowPosition(0, 0, width(), videoHeight);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton && popupMenu_ != nullptr) {
    // A right-button release opens the popup at the cursor and is not passed on.
    popupMenu_->popup(event->globalPosition().toPoint());
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void MainWindow::Destroy() {
  // Destroy can run from a failed Create and again from closeEvent; the flag makes the second call
  // do nothing.
  if (destroyed_) return;
  destroyed_ = true;
  if (timer_ != nullptr) timer_->stop();
  // The controls are released before the graph handle itself.
  ReleaseGraphControls();
  ServerGraph& handles = TheServerGraph();
  if (handles.graph != nullptr) {
    handles.graph->Release();
    // Set to null so later users of TheServerGraph() see the graph as released.
    handles.graph = nullptr;
  }
  // Posted, so that a window ending before the event loop runs still ends it.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

}  // namespace velmora::server
