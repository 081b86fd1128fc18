/*
 * Converts layouts given in dialog units into pixels for one font. The constructor measures the
 * font once, and X and Y then scale a count of units by a quarter of the average letter width
 * across and by an eighth of the line height down, rounding to the nearest pixel.
 */
#include "client/app/dialog_units.h"

#include <QFontMetricsF>
#include <QString>
#include <cmath>

namespace velmora::client {

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetricsF metrics(font);
  // The average width is taken over the Latin letters, as the platform measures it.
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Example: if the 52 letters measure 364 px, baseWidth_ is 7.0, so X(4) is 7 and X(10) is
  // lround(17.5), which is 18.
  baseWidth_ = metrics.horizontalAdvance(letters) / letters.size();
  baseHeight_ = metrics.height();
}

QRect DialogUnits::ToPixels(int x, int y, int width, int height) const {
  return QRect(X(x), Y(y), X(width), Y(height));
}

QSize DialogUnits::ToPixels(int width, int height) const { return QSize(X(width), Y(height)); }

int DialogUnits::X(int units) const {
  return static_cast<int>(std::lround(units * baseWidth_ / 4));
}

int DialogUnits::Y(int units) const {
  return static_cast<int>(std::lround(units * baseHeight_ / 8));
}

}  // namespace velmora::client
