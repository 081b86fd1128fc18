// The Qt side of the window registry: which QWidget a WindowHandle stands for. A program's
// top-level windows are registered here under their class name, so that FindWindowA finds them
// by their current title (the widget's windowTitle, followed as it changes) and PostMessageA
// queues a message that the window's handler runs on the UI thread. Child windows can be given
// a handle too (never found by FindWindowA) so that they can own a video. A registration ends
// by itself when its widget is destroyed.
//
// Threads: every function here is for the UI thread only (the thread of the QApplication). The
// registry's own lookups and posting stay callable from any thread.
#ifndef VELMORA_PLATFORM_UI_QT_WINDOW_MAP_H_
#define VELMORA_PLATFORM_UI_QT_WINDOW_MAP_H_

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/window_registry.h"

class QWidget;

namespace velmora::ui {

// Runs on the UI thread for each message posted to the window, in posting order.
using PostedMessageHandler =
    std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

// Registers `widget` as a top-level window of class `className`; its title is the widget's
// windowTitle, kept current. Messages posted before the widget is destroyed and not yet handled
// are dropped with it. A widget that is already registered keeps its handle, which is returned.
// Returns 0 for a null widget.
WindowHandle RegisterQtWindow(QWidget* widget, const std::string& className,
                              PostedMessageHandler handler);

// Gives `widget` a handle that maps to it but that FindWindowA and PostMessageA do not know.
WindowHandle RegisterQtChildWindow(QWidget* widget);

// Ends a registration before its widget is destroyed; unknown handles are ignored.
void UnregisterQtWindow(WindowHandle handle);

// The widget registered under `handle`; null when there is none (or it was destroyed).
QWidget* WidgetForHandle(WindowHandle handle);

// The handle of a registered widget; 0 when it is not registered.
WindowHandle HandleForWidget(const QWidget* widget);

}  // namespace velmora::ui

#endif  // VELMORA_PLATFORM_UI_QT_WINDOW_MAP_H_
