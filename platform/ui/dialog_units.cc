/*
 * Turns dialog units into pixels: the constructor measures the font once, and each conversion
 * scales by that width in quarters or that height in eighths, rounded to nearest.
 */
#include "platform/ui/dialog_units.h"

#include <QFontMetrics>
#include <QString>
#include <algorithm>

namespace velmora::ui {

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The dialog manager's average: the 52 letters' width over 52, rounded.
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Adding 26 before dividing rounds to nearest, so an advance of 390 gives 8 rather than 7; the
  // floor of 1 keeps each base non-zero.
  baseX_ = std::max(1, (metrics.horizontalAdvance(kLetters) + 26) / 52);
  baseY_ = std::max(1, metrics.height());
}

// With baseX_ 7, 10 units give (70 + 2) / 4 = 18, where plain division would give 17.
int DialogUnits::ToPixelsX(int units) const { return (units * baseX_ + 2) / 4; }

int DialogUnits::ToPixelsY(int units) const { return (units * baseY_ + 4) / 8; }

QRect DialogUnits::ToPixels(int x, int y, int width, int height) const {
  return QRect(ToPixelsX(x), ToPixelsY(y), ToPixelsX(width), ToPixelsY(height));
}

QSize DialogUnits::ToPixels(int width, int height) const {
  return QSize(ToPixelsX(width), ToPixelsY(height));
}

}  // namespace velmora::ui
