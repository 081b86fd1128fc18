/*
 * Shows a modal QMessageBox for MessageBoxA's type flags, unless a test handler, kept in one
 * function-local static, answers instead. The low four bits of the type choose the buttons and the
 * next four the icon. The pressed button is mapped back to an ID code.
 */
#include "platform/ui/message_box.h"

#include <QMessageBox>
#include <QString>
#include <utility>

#include "platform/ui/qt_window_map.h"

namespace velmora::ui {
namespace {

// Buttons and icon share one type word, so MB_OKCANCEL | MB_ICONWARNING (0x31) splits into buttons
// 0x1 and icon 0x30.
constexpr unsigned kButtonMask = 0x0000000F;
constexpr unsigned kIconMask = 0x000000F0;

MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;  // UI thread only
  return handler;
}

QMessageBox::Icon IconOf(unsigned type) {
  switch (type & kIconMask) {
    case MB_ICONERROR:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONWARNING:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

int MessageBoxA(WindowHandle owner, const char* text, const char* caption, unsigned type) {
  // An empty std::function converts to false, so the real box shows until a handler is installed;
  // the handler gets empty strings in place of null texts.
  if (const MessageBoxHandler& handler = Handler()) {
    return handler(owner, text != nullptr ? text : "", caption != nullptr ? caption : "", type);
  }
  QMessageBox box(IconOf(type), QString::fromUtf8(caption != nullptr ? caption : ""),
                  QString::fromUtf8(text != nullptr ? text : ""), QMessageBox::NoButton,
                  owner != 0 ? WidgetForHandle(owner) : nullptr);
  switch (type & kButtonMask) {
    case MB_OKCANCEL:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
    case MB_YESNO:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setEscapeButton(QMessageBox::No);
      break;
    default:
      box.setStandardButtons(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Ok);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Ok:
      return IDOK;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    default:
      // Any other result, such as Cancel, reports IDCANCEL, or IDNO for a yes/no box, which has no
      // Cancel button.
      return (type & kButtonMask) == MB_YESNO ? IDNO : IDCANCEL;
  }
}

void SetMessageBoxHandlerForTesting(MessageBoxHandler handler) { Handler() = std::move(handler); }

}  // namespace velmora::ui
