#include "client/app/client_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace velmora::client {
namespace {

// The design on a 64 x 64 canvas, as in velmora-client.svg.
void Draw(QPainter& painter) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1F, 0x4E, 0x8C));
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

  QPainterPath play;
  play.moveTo(20, 16);
  play.lineTo(48, 32);
  play.lineTo(20, 48);
  play.closeSubpath();
  painter.setBrush(QColor(0xF5, 0xF7, 0xFA));
  painter.drawPath(play);

  QPen arc(QColor(0xFF, 0xB3, 0x47), 4, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(arc);
  painter.setBrush(Qt::NoBrush);
  // Quarter arcs around the top-right corner, angles in sixteenths of a degree.
  painter.drawArc(QRectF(38, -2, 28, 28), 180 * 16, 90 * 16);
  painter.drawArc(QRectF(46, 6, 12, 12), 180 * 16, 90 * 16);
}

QPixmap Render(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 64.0, size / 64.0);
  Draw(painter);
  return pixmap;
}

}  // namespace

QIcon ClientIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) icon.addPixmap(Render(size));
  return icon;
}

}  // namespace velmora::client
