/*
 * Shows a video picture and hands its input to another widget. SetPicture stores the image and
 * schedules a repaint; paintEvent stretches it over the whole widget, or fills black while it is
 * null. Every event first passes through Forward: while the drain is set, mouse, wheel and
 * context-menu events are rebuilt with their positions mapped through global coordinates into the
 * drain, key events are cloned, and each copy is sent synchronously to the drain. The drain is
 * held by QPointer, so once it is destroyed forwarding stops and events take the normal QWidget
 * path.
 */
#include "platform/ui/video_widget.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <memory>
#include <utility>

namespace velmora::ui {

VideoWidget::VideoWidget(QWidget* parent) : QWidget(parent) {
  // Every pixel is painted on each paint, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
}

void VideoWidget::SetPicture(QImage picture) {
  picture_ = std::move(picture);
  update();
}

// If the widget were its own drain, sending the copy would come back through event() and Forward
// without end, so that case is stored as no drain.
void VideoWidget::SetInputDrain(QWidget* drain) { drain_ = drain == this ? nullptr : drain; }

void VideoWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (picture_.isNull()) {
    painter.fillRect(rect(), Qt::black);
  } else {
    // The target rectangle scales the image to the widget's size without keeping its aspect ratio.
    painter.drawImage(rect(), picture_);
  }
}

bool VideoWidget::event(QEvent* event) {
  if (Forward(event)) return true;
  return QWidget::event(event);
}

bool VideoWidget::Forward(QEvent* event) {
  QWidget* drain = drain_.data();
  if (drain == nullptr) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // The global position is the one frame that both widgets share: with the video at (10, 20)
      // inside the drain, local (5, 6) becomes (15, 26) in the drain.
      const QPointF global = mouse->globalPosition();
      QMouseEvent copy(mouse->type(), drain->mapFromGlobal(global),
                       drain->window()->mapFromGlobal(global), global, mouse->button(),
                       mouse->buttons(), mouse->modifiers(), mouse->pointingDevice());
      QCoreApplication::sendEvent(drain, &copy);
      break;
    }
    case QEvent::Wheel: {
      auto* wheel = static_cast<QWheelEvent*>(event);
      const QPointF global = wheel->globalPosition();
      QWheelEvent copy(drain->mapFromGlobal(global), global, wheel->pixelDelta(),
                       wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(),
                       wheel->inverted(), wheel->source(), wheel->pointingDevice());
      QCoreApplication::sendEvent(drain, &copy);
      break;
    }
    case QEvent::ContextMenu: {
      auto* menu = static_cast<QContextMenuEvent*>(event);
      QContextMenuEvent copy(menu->reason(), drain->mapFromGlobal(menu->globalPos()),
                             menu->globalPos(), menu->modifiers());
      QCoreApplication::sendEvent(drain, &copy);
      break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      // Key events carry no position, so an unchanged copy is all the drain needs.
      std::unique_ptr<QEvent> copy(event->clone());
      QCoreApplication::sendEvent(drain, copy.get());
      break;
    }
    // Paint, resize and other events stay with this widget's own QWidget::event.
    default:
      return false;
  }
  // The drain has had its chance; the event must not also travel up to this widget's parents.
  event->accept();
  return true;
}

}  // namespace velmora::ui
