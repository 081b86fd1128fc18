// DialogUnits: the dialog manager's units turned into pixels, so that the dialogs keep the
// arrangement their templates give in dialog units. A horizontal unit is a quarter of the
// dialog font's average character width, a vertical unit an eighth of its height.
//
// A value type; any thread.
#ifndef VELMORA_PLATFORM_UI_DIALOG_UNITS_H_
#define VELMORA_PLATFORM_UI_DIALOG_UNITS_H_

#include <QFont>
#include <QRect>
#include <QSize>

namespace velmora::ui {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int ToPixelsX(int units) const;
  int ToPixelsY(int units) const;
  QRect ToPixels(int x, int y, int width, int height) const;
  QSize ToPixels(int width, int height) const;

 private:
  int baseX_;  // average character width in pixels
  int baseY_;  // character height in pixels
};

}  // namespace velmora::ui

#endif  // VELMORA_PLATFORM_UI_DIALOG_UNITS_H_
