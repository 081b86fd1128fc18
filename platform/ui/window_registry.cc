/*
 * Keeps one process-wide table from handle to class name, title and receiver, created on first use
 * and guarded by a single mutex that every function holds for its whole body. RegisterWindow hands
 * out handles from a counter that starts at 1, so 0 never names a window. SetWindowTitle changes
 * what FindWindowA matches, and after UnregisterWindow PostMessageA returns false for that handle.
 */
#include "platform/ui/window_registry.h"

#include <map>
#include <mutex>

namespace velmora::ui {
namespace {

struct Window {
  std::string className;
  std::string title;
  MessageReceiver* receiver;
};

struct Registry {
  std::mutex mutex;
  std::map<WindowHandle, Window> windows;  // guarded by mutex; ordered by registration
  WindowHandle next = 1;                   // guarded by mutex
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

WindowHandle RegisterWindow(const std::string& className, const std::string& title,
                            MessageReceiver* receiver) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  const WindowHandle handle = registry.next++;
  registry.windows[handle] = Window{className, title, receiver};
  return handle;
}

void SetWindowTitle(WindowHandle window, const std::string& title) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  if (auto found = registry.windows.find(window); found != registry.windows.end()) {
    found->second.title = title;
  }
}

void UnregisterWindow(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  registry.windows.erase(window);
}

WindowHandle FindWindowA(const char* className, const char* title) {
  if (className == nullptr || title == nullptr) return 0;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  // Map order is registration order, so of two windows with the same class and title the older one
  // is returned.
  for (const auto& [handle, window] : registry.windows) {
    if (window.className == className && window.title == title) return handle;
  }
  return 0;
}

bool PostMessageA(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  auto found = registry.windows.find(window);
  if (found == registry.windows.end()) return false;
  // The receiver is called with the mutex held, so UnregisterWindow cannot return while a post to
  // this window is still in progress.
  found->second.receiver->PostMessage(message, wParam, lParam);
  return true;
}

}  // namespace velmora::ui
