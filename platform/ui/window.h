// Window: the window-system operations that the media side needs on a program's windows
// (GetWindowRect, GetClientRect, SetWindowPos), so that sizing a main window around its video
// and placing a seek bar can be written, and tested, without a toolkit. The Qt windows of the
// programs implement it; tests use a plain fake.
//
// Threads: the UI thread only.
#ifndef VELMORA_PLATFORM_UI_WINDOW_H_
#define VELMORA_PLATFORM_UI_WINDOW_H_

#include <cstdint>

#include "platform/ui/window_registry.h"

namespace velmora::ui {

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// Flags of SetWindowPos.
inline constexpr uint32_t SWP_NOSIZE = 0x0001;
inline constexpr uint32_t SWP_NOMOVE = 0x0002;
inline constexpr uint32_t SWP_NOZORDER = 0x0004;

class Window {
 public:
  virtual ~Window() = default;

  // The handle under which the window is registered (what IVideoWindow::put_Owner takes).
  virtual WindowHandle handle() const = 0;
  // The outer rectangle, frame included, in screen coordinates.
  virtual Rect GetWindowRect() const = 0;
  // The client area: (0, 0) to its width and height.
  virtual Rect GetClientRect() const = 0;
  // Moves (x, y: a top-level window's outer position on the screen, a child's in its parent's
  // client area) and resizes (cx, cy: outer size), as `flags` allow.
  virtual void SetWindowPos(int x, int y, int cx, int cy, uint32_t flags) = 0;
};

}  // namespace velmora::ui

#endif  // VELMORA_PLATFORM_UI_WINDOW_H_
