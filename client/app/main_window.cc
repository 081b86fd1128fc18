#include "client/app/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QResizeEvent>
#include <utility>

#include "client/app/client_icon.h"
#include "client/app/client_resources.h"
#include "client/app/filters_dialog.h"
#include "platform/ui/qt_window_map.h"

namespace velmora::client {

MainWindow::MainWindow(ServerFields server, std::string serverLabel,
                       std::function<void()> onDestroy, PlaybackServices services)
    : QWidget(nullptr, Qt::Window),
      server_(std::move(server)),
      serverLabel_(std::move(serverLabel)),
      onDestroy_(std::move(onDestroy)),
      services_(std::move(services)) {
  setWindowTitle(QString::fromUtf8(kFirstTitle));
  setWindowIcon(ClientIcon());
  // Only the black background shows where the video does not cover; nothing else is drawn.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);
  setAutoFillBackground(true);
  // The program ends through Destroy, not because its last window closed.
  setAttribute(Qt::WA_QuitOnClose, false);
  handle_ = ui::RegisterQtWindow(this, kClassName, [this](uint32_t message, uintptr_t, intptr_t) {
    OnPostedMessage(message);
  });
}

MainWindow::~MainWindow() {
  // A window that goes without being closed still lets its player go first, while the video
  // it owns is alive.
  ClosePlayback(std::move(TheCurrentPlayback()));
  ui::UnregisterQtWindow(handle_);
}

bool MainWindow::Create() {
  StartPlayback(&window_, server_.host.c_str(), server_.port.c_str(), services_);
  if (TheCurrentPlayback()) {
    show();
    update();
    // A new window of the program takes the keyboard, as it does where a window manager
    // decides; the accelerators depend on it.
    activateWindow();
    return true;
  }
  Destroy();
  return false;
}

void MainWindow::CreateAccelerators() {
  AddAccelerator(IDM_FILTERS, {QKeySequence(Qt::CTRL | Qt::Key_F)});
  // Both Enter keys, as the platform's one key code covers them.
  AddAccelerator(
      IDM_FULL_SCREEN,
      {QKeySequence(Qt::ALT | Qt::Key_Return), QKeySequence(Qt::ALT | Qt::Key_Enter),
       QKeySequence(QKeyCombination(Qt::AltModifier | Qt::KeypadModifier, Qt::Key_Enter))});
  AddAccelerator(IDM_MUTE, {QKeySequence(Qt::Key_F11)});
}

QAction* MainWindow::AddAccelerator(int command, QList<QKeySequence> keys) {
  auto* action = new QAction(this);
  action->setShortcuts(keys);
  action->setShortcutContext(Qt::WindowShortcut);
  action->setProperty("command", command);
  connect(action, &QAction::triggered, this, [this, command] { Command(command); });
  addAction(action);
  return action;
}

void MainWindow::CreatePopupMenu() {
  menu_ = new QMenu(this);
  const auto addItem = [this](int command, const char* text) {
    QAction* item = menu_->addAction(QString::fromUtf8(text));
    item->setCheckable(true);
    item->setChecked(false);
    item->setProperty("command", command);
    // Choosing a checkable item flips its mark before anyone hears of it; the command decides
    // the mark, so the flip is undone first.
    connect(item, &QAction::triggered, this, [this, item, command](bool checked) {
      item->setChecked(!checked);
      Command(command);
    });
    return item;
  };
  muteItem_ = addItem(IDM_MUTE, "&Mute\tF11");
  fullScreenItem_ = addItem(IDM_FULL_SCREEN, "&Full Screen\tAlt+Enter");
}

void MainWindow::Destroy() {
  ClosePlayback(std::move(TheCurrentPlayback()));
  if (std::function<void()> quit = std::exchange(onDestroy_, nullptr)) quit();
}

void MainWindow::Command(int id) {
  switch (id) {
    case IDM_MUTE:
      ToggleMute();
      break;
    case IDM_FULL_SCREEN:
      ToggleFullScreen();
      break;
    case IDM_FILTERS:
      ShowFilters();
      break;
    default:
      break;
  }
}

void MainWindow::ToggleMute() {
  const std::unique_ptr<PlaybackGraph>& player = TheCurrentPlayback();
  if (!player || !player->basicAudio || muteItem_ == nullptr) return;
  const bool on = !muteItem_->isChecked();
  muteItem_->setChecked(on);
  SetMute(on);
}

void MainWindow::ToggleFullScreen() {
  const std::unique_ptr<PlaybackGraph>& player = TheCurrentPlayback();
  if (!player || !player->videoWindow || fullScreenItem_ == nullptr) return;
  const bool on = !fullScreenItem_->isChecked();
  fullScreenItem_->setChecked(on);
  SetFullScreen(on);
}

void MainWindow::ShowFilters() {
  const std::unique_ptr<PlaybackGraph>& player = TheCurrentPlayback();
  FiltersDialog dialog(player ? player->graphBuilder.Get() : nullptr, this);
  dialog.exec();
}

void MainWindow::OnPostedMessage(uint32_t message) {
  if (message == ui::WM_USER) setWindowTitle(QString::fromUtf8(serverLabel_));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  Destroy();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (TheCurrentPlayback()) ResizeVideo(width(), height());
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton && menu_ != nullptr) {
    menu_->exec(QCursor::pos());
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace velmora::client
