// FakeWindow: a ui::Window for tests of code that sizes and places windows: a frame of fixed
// size around the client area, SetWindowPos honouring its flags, and the last flags kept.
#ifndef VELMORA_PLATFORM_UI_TESTING_FAKE_WINDOW_H_
#define VELMORA_PLATFORM_UI_TESTING_FAKE_WINDOW_H_

#include <cstdint>

#include "platform/ui/window.h"

namespace velmora::ui::testing {

class FakeWindow : public Window {
 public:
  FakeWindow(WindowHandle handle, int frameWidth, int frameHeight, Rect outer)
      : handle_(handle), frameWidth_(frameWidth), frameHeight_(frameHeight), outer_(outer) {}

  WindowHandle handle() const override { return handle_; }
  Rect GetWindowRect() const override { return outer_; }
  Rect GetClientRect() const override {
    return {0, 0, outer_.width() - frameWidth_, outer_.height() - frameHeight_};
  }
  void SetWindowPos(int x, int y, int cx, int cy, uint32_t flags) override {
    if ((flags & SWP_NOMOVE) == 0) {
      outer_.right += x - outer_.left;
      outer_.bottom += y - outer_.top;
      outer_.left = x;
      outer_.top = y;
    }
    if ((flags & SWP_NOSIZE) == 0) {
      outer_.right = outer_.left + cx;
      outer_.bottom = outer_.top + cy;
    }
    flags_ = flags;
  }
  uint32_t lastFlags() const { return flags_; }

 private:
  WindowHandle handle_;
  int frameWidth_;
  int frameHeight_;
  Rect outer_;
  uint32_t flags_ = 0;
};

}  // namespace velmora::ui::testing

#endif  // VELMORA_PLATFORM_UI_TESTING_FAKE_WINDOW_H_
