// QtWindow: ui::Window over a QWidget, so that the sizing code written against ui::Window
// works on the programs' Qt windows. The outer rectangle of a top-level window includes the
// frame the window system draws around it; a child window has no frame.
//
// Ownership: the widget is not owned; after it is destroyed the rectangles are empty and
// SetWindowPos does nothing. Threads: the UI thread only.
#ifndef VELMORA_PLATFORM_UI_QT_WINDOW_H_
#define VELMORA_PLATFORM_UI_QT_WINDOW_H_

#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "platform/ui/window.h"

namespace velmora::ui {

class QtWindow : public Window {
 public:
  explicit QtWindow(QWidget* widget);

  // The handle under which the widget is registered in the Qt window map; 0 if it is not.
  WindowHandle handle() const override;
  Rect GetWindowRect() const override;
  Rect GetClientRect() const override;
  void SetWindowPos(int x, int y, int cx, int cy, uint32_t flags) override;

  QWidget* widget() const { return widget_.data(); }

 private:
  QPointer<QWidget> widget_;
};

}  // namespace velmora::ui

#endif  // VELMORA_PLATFORM_UI_QT_WINDOW_H_
