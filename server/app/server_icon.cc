/*
 * Draws the server icon with QPainter on a 64-unit grid and turns it into one QIcon holding a
 * pixmap for each of six sizes. ServerIcon makes each transparent pixmap, has Draw paint it, and
 * ends the painter before adding the pixmap. Draw scales first, so every coordinate after that is
 * in grid units whatever the pixmap size.
 */
#include "server/app/server_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace velmora::server {
namespace {

// The picture on a 64 x 64 grid, as in velmora-server.svg.
void Draw(QPainter& painter, int size) {
  painter.setRenderHint(QPainter::Antialiasing);
  // At 16 pixels the factor is 0.25, so the 60-unit rounded square becomes 15 pixels wide.
  painter.scale(size / 64.0, size / 64.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1f, 0x4e, 0x79));
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

  const QColor light(0xf2, 0xf5, 0xf8);
  painter.setBrush(light);
  QPainterPath mast;  // a narrow triangle under the aerial
  mast.moveTo(32, 30);
  mast.lineTo(40, 56);
  mast.lineTo(24, 56);
  mast.closeSubpath();
  painter.drawPath(mast);
  painter.drawEllipse(QPointF(32, 26), 5, 5);

  QPen wave(QColor(0xff, 0xb3, 0x00), 4, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(wave);
  painter.setBrush(Qt::NoBrush);
  for (int radius : {12, 21}) {
    const QRectF circle(32 - radius, 26 - radius, 2 * radius, 2 * radius);
    // Angles are in sixteenths of a degree: starting at -40 and spanning 80 covers -40 to +40
    // degrees, the right side; 140 plus 80 reaches 220, the left.
    painter.drawArc(circle, -40 * 16, 80 * 16);  // right
    painter.drawArc(circle, 140 * 16, 80 * 16);  // left
  }
}

}  // namespace

QIcon ServerIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    Draw(painter, size);
    // The pixmap is still the painter's device until end() is called, so painting must finish
    // before the pixmap is added.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace velmora::server
