// Dialog units: the layout measure of the programs' dialogs, a quarter of the dialog font's
// average character width across and an eighth of its height down, so that a dialog keeps its
// proportions whatever the font. Converts rectangles given in dialog units into pixels.
//
// Threads: the UI thread (fonts).
#ifndef VELMORA_CLIENT_APP_DIALOG_UNITS_H_
#define VELMORA_CLIENT_APP_DIALOG_UNITS_H_

#include <QFont>
#include <QRect>
#include <QSize>

namespace velmora::client {

class DialogUnits {
 public:
  // Units of `font`, the dialog's font.
  explicit DialogUnits(const QFont& font);

  QRect ToPixels(int x, int y, int width, int height) const;
  QSize ToPixels(int width, int height) const;

 private:
  int X(int units) const;
  int Y(int units) const;

  double baseWidth_;   // average character width in pixels
  double baseHeight_;  // character height in pixels
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_APP_DIALOG_UNITS_H_
