// The window system's lookup and message posting, as the engines need them: top-level windows
// known by class name and current title (FindWindowA) and messages posted to them
// (PostMessageA). The Qt windows register here; a program without windows (the headless
// viewer) has none, and a lookup simply finds nothing.
//
// Thread safety: every function may be called from any thread; one mutex guards the registry.
// PostMessageA calls the window's receiver under that mutex, so a window that has unregistered
// receives nothing more, and receivers must only queue the message for their own thread.
#ifndef VELMORA_PLATFORM_UI_WINDOW_REGISTRY_H_
#define VELMORA_PLATFORM_UI_WINDOW_REGISTRY_H_

#include <cstdint>
#include <string>

namespace velmora::ui {

inline constexpr uint32_t WM_USER = 0x0400;

// A window's side of posting: queues the message for the window's own thread and returns.
class MessageReceiver {
 public:
  virtual ~MessageReceiver() = default;
  virtual void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

using WindowHandle = uint64_t;  // 0 is no window

// Makes a window findable; `receiver` must stay alive until UnregisterWindow returns.
WindowHandle RegisterWindow(const std::string& className, const std::string& title,
                            MessageReceiver* receiver);
void SetWindowTitle(WindowHandle window, const std::string& title);
void UnregisterWindow(WindowHandle window);

// The first registered window with this class name and title; 0 when there is none.
WindowHandle FindWindowA(const char* className, const char* title);

// Queues a message for the window. False when the window is not (or no longer) registered.
bool PostMessageA(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace velmora::ui

#endif  // VELMORA_PLATFORM_UI_WINDOW_REGISTRY_H_
