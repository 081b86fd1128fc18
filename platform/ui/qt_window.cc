#include "platform/ui/qt_window.h"

#include <QRect>
#include <algorithm>

#include "platform/ui/qt_window_map.h"

namespace velmora::ui {
namespace {

Rect ToRect(const QRect& r) {
  return Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace

QtWindow::QtWindow(QWidget* widget) : widget_(widget) {}

WindowHandle QtWindow::handle() const { return HandleForWidget(widget_.data()); }

Rect QtWindow::GetWindowRect() const {
  if (widget_ == nullptr) return {};
  if (widget_->isWindow()) return ToRect(widget_->frameGeometry());
  return ToRect(QRect(widget_->mapToGlobal(QPoint(0, 0)), widget_->size()));
}

Rect QtWindow::GetClientRect() const {
  if (widget_ == nullptr) return {};
  return Rect{0, 0, widget_->width(), widget_->height()};
}

void QtWindow::SetWindowPos(int x, int y, int cx, int cy, uint32_t flags) {
  QWidget* widget = widget_.data();
  if (widget == nullptr) return;
  // A top-level window's position is that of its frame, as QWidget::move takes it.
  if ((flags & SWP_NOMOVE) == 0) widget->move(x, y);
  if ((flags & SWP_NOSIZE) == 0) {
    // The size given is the outer one; Qt sizes the client area, the frame comes on top.
    int frameWidth = 0;
    int frameHeight = 0;
    if (widget->isWindow()) {
      const QRect frame = widget->frameGeometry();
      frameWidth = frame.width() - widget->width();
      frameHeight = frame.height() - widget->height();
    }
    widget->resize(std::max(0, cx - frameWidth), std::max(0, cy - frameHeight));
  }
  if ((flags & SWP_NOZORDER) == 0) widget->raise();
}

}  // namespace velmora::ui
