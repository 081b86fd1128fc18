#include "platform/ui/qt_video_surface.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMetaObject>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/ui/qt_window_map.h"

namespace velmora::ui {
namespace {

// QImage::Format_RGB32 keeps each pixel as the 32-bit value 0xffRRGGBB, which is B, G, R, 0xff
// in memory only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

bool OnUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// A deep copy of the lent picture, its padding byte set to 0xff as Format_RGB32 asks; a null
// image for a picture that cannot be right.
QImage CopyPicture(const uint8_t* bgrx, int width, int height, int stride) {
  if (bgrx == nullptr || width <= 0 || height <= 0 || stride <= 0) return {};
  if (int64_t{width} * 4 > stride) return {};
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return {};  // too large to allocate
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
    std::memcpy(row, bgrx + int64_t{y} * stride, size_t(width) * 4);
    for (int x = 0; x < width; ++x) row[x] |= 0xff000000u;
  }
  return image;
}

}  // namespace

// Where pictures wait for the UI thread. The queued deliveries hold it weakly, so that one
// arriving after the surface has gone does nothing.
struct QtVideoSurface::Mailbox {
  std::mutex mutex;
  QImage latest;                 // guarded by mutex
  bool deliveryQueued = false;   // guarded by mutex
  QPointer<VideoWidget> widget;  // UI thread only
};

QtVideoSurface::QtVideoSurface() : mailbox_(std::make_shared<Mailbox>()) { Apply(); }

QtVideoSurface::~QtVideoSurface() {
  auto destroy = [widget = widget_, window = window_] {
    delete widget.data();
    delete window.data();
  };
  if (OnUiThread()) {
    destroy();
  } else if (QCoreApplication* app = QCoreApplication::instance()) {
    // Widgets may only be destroyed on their own thread.
    QMetaObject::invokeMethod(app, destroy, Qt::QueuedConnection);
  }
}

void QtVideoSurface::SetNativeSize(int width, int height) {
  nativeWidth_ = std::max(0, width);
  nativeHeight_ = std::max(0, height);
  Apply();
}

void QtVideoSurface::SetOwner(OAHWND owner) {
  owner_ = owner;
  Apply();
}

void QtVideoSurface::SetChild(bool child) {
  child_ = child;
  Apply();
}

void QtVideoSurface::SetPosition(int left, int top, int width, int height) {
  position_ = QRect(left, top, std::max(0, width), std::max(0, height));
  positionSet_ = true;
  Apply();
}

void QtVideoSurface::SetMessageDrain(OAHWND drain) {
  drain_ = drain;
  Apply();
}

void QtVideoSurface::SetFullScreen(bool fullScreen) {
  fullScreen_ = fullScreen;
  Apply();
}

void QtVideoSurface::SetVisible(bool visible) {
  visible_ = visible;
  Apply();
}

void QtVideoSurface::PresentFrame(const uint8_t* bgrx, int width, int height, int stride) {
  QImage picture = CopyPicture(bgrx, width, height, stride);
  if (picture.isNull()) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->latest = std::move(picture);  // replaces a picture the UI thread has not taken
    if (mailbox_->deliveryQueued) return;
    mailbox_->deliveryQueued = true;
  }
  QMetaObject::invokeMethod(
      app,
      [weak = std::weak_ptr<Mailbox>(mailbox_)] {
        std::shared_ptr<Mailbox> mailbox = weak.lock();
        if (!mailbox) return;
        QImage latest;
        {
          std::lock_guard lock(mailbox->mutex);
          latest = std::move(mailbox->latest);
          mailbox->latest = QImage();
          mailbox->deliveryQueued = false;
        }
        if (mailbox->widget) mailbox->widget->SetPicture(std::move(latest));
      },
      Qt::QueuedConnection);
}

void QtVideoSurface::Apply() {
  QWidget* owner = owner_ != 0 ? WidgetForHandle(owner_) : nullptr;
  QWidget* drain = drain_ != 0 ? WidgetForHandle(drain_) : nullptr;
  ReturnDrainShortcuts();

  // A video whose owner window no longer exists is not shown anywhere (except on the whole
  // screen, which needs no owner).
  if (owner_ != 0 && owner == nullptr && !fullScreen_) {
    if (widget_) widget_->hide();
    if (window_) window_->hide();
    return;
  }
  if (widget_ == nullptr) {
    widget_ = new VideoWidget;
    mailbox_->widget = widget_;
  }
  VideoWidget* widget = widget_.data();
  widget->SetInputDrain(drain);
  const QRect position = positionSet_ ? position_ : QRect(0, 0, nativeWidth_, nativeHeight_);

  if (owner != nullptr && child_ && !fullScreen_) {
    if (widget->parentWidget() != owner) {
      // The owner may destroy the widget; the window must not keep pointing at it.
      if (window_) window_->setFocusProxy(nullptr);
      widget->setParent(owner);
    }
    widget->setGeometry(position);
    widget->setVisible(visible_);
    if (window_ && window_->isVisible()) {
      window_->hide();
      window_->setWindowState(Qt::WindowNoState);
      // Give the keyboard back to the window the input goes to.
      if (QWidget* target = drain != nullptr ? drain : owner) target->window()->activateWindow();
    }
  } else {
    // The video's own top-level window. The widget moves in and out of it rather than becoming
    // a top-level window itself, so that it never turns into a native window inside its owner.
    if (window_ == nullptr) {
      window_ = new QWidget(nullptr, Qt::Window);
      auto* layout = new QVBoxLayout(window_);
      layout->setContentsMargins(0, 0, 0, 0);
    }
    QWidget* window = window_.data();
    if (widget->parentWidget() != window) {
      window->layout()->addWidget(widget);
      window->setFocusProxy(widget);
    }
    widget->show();
    if (fullScreen_) {
      if (!window->isVisible() || !window->isFullScreen()) {
        window->showFullScreen();
        window->raise();
        window->activateWindow();  // its keys, and the lent shortcuts, need the keyboard
      }
    } else {
      if (window->isFullScreen()) window->setWindowState(Qt::WindowNoState);
      window->setGeometry(position);
      window->setVisible(visible_);
    }
  }

  if (drain != nullptr && drain->window() != widget->window()) LendDrainShortcuts(drain);
}

void QtVideoSurface::LendDrainShortcuts(QWidget* drain) {
  // The drain's window-wide shortcuts: its own actions and those of its menus and children.
  QList<QAction*> candidates = drain->actions();
  candidates += drain->findChildren<QAction*>();
  VideoWidget* widget = widget_.data();
  for (QAction* action : candidates) {
    if (action->shortcuts().isEmpty() || action->shortcutContext() != Qt::WindowShortcut) continue;
    if (widget->actions().contains(action)) continue;
    widget->addAction(action);
    lentShortcuts_.append(action);
  }
}

void QtVideoSurface::ReturnDrainShortcuts() {
  for (const QPointer<QAction>& action : lentShortcuts_) {
    if (action && widget_) widget_->removeAction(action.data());
  }
  lentShortcuts_.clear();
}

void InstallQtVideoSurfaces() {
  SetVideoSurfaceFactory([]() -> std::unique_ptr<VideoSurface> {
    if (!OnUiThread() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
      return nullptr;  // CreateVideoSurface then falls back to a null surface
    }
    return std::make_unique<QtVideoSurface>();
  });
}

}  // namespace velmora::ui
