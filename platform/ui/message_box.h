// Message boxes as the programs show them (MessageBoxA): a modal QMessageBox with a text, a
// caption, an icon and buttons chosen by the platform's type flags. Tests replace the box with
// a handler of their own, so that they can see what would have been shown and answer it.
//
// Threads: the UI thread only (the thread of the QApplication).
#ifndef VELMORA_PLATFORM_UI_MESSAGE_BOX_H_
#define VELMORA_PLATFORM_UI_MESSAGE_BOX_H_

#include <functional>

#include "platform/ui/window_registry.h"

namespace velmora::ui {

// Buttons (the low four bits of the type).
inline constexpr unsigned MB_OK = 0x00000000;
inline constexpr unsigned MB_OKCANCEL = 0x00000001;
inline constexpr unsigned MB_YESNO = 0x00000004;
// Icons.
inline constexpr unsigned MB_ICONERROR = 0x00000010;
inline constexpr unsigned MB_ICONQUESTION = 0x00000020;
inline constexpr unsigned MB_ICONWARNING = 0x00000030;
inline constexpr unsigned MB_ICONINFORMATION = 0x00000040;

// What the box returns: the button that closed it.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows `text` (UTF-8) in a modal box titled `caption`, over the window `owner` (a registered
// window, platform/ui/qt_window_map.h; 0 or an unknown handle for none), and returns the button
// pressed; IDCANCEL (IDNO for MB_YESNO) when the box was closed otherwise. Null texts are empty.
int MessageBoxA(WindowHandle owner, const char* text, const char* caption, unsigned type);

using MessageBoxHandler =
    std::function<int(WindowHandle owner, const char* text, const char* caption, unsigned type)>;

// From now on MessageBoxA calls `handler` instead of showing a box, and returns its result;
// an empty handler brings the real box back.
void SetMessageBoxHandlerForTesting(MessageBoxHandler handler);

}  // namespace velmora::ui

#endif  // VELMORA_PLATFORM_UI_MESSAGE_BOX_H_
