#include "platform/ui/qt_window_map.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <utility>

namespace velmora::ui {
namespace {

// Handles of child windows live in their own range, so that they can never equal a handle of
// the registry, which counts up from 1.
constexpr WindowHandle kChildHandleBit = WindowHandle{1} << 63;

// A registered window's side of PostMessageA. PostMessageA calls it from any thread under the
// registry's lock; it only queues the call onto `context_`, a QObject of the UI thread that
// dies with the registration, so that no queued message outlives it.
class QueuedReceiver : public MessageReceiver {
 public:
  QueuedReceiver(QWidget* widget, PostedMessageHandler handler)
      : target_(std::make_shared<Target>(Target{widget, std::move(handler)})) {}

  void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    QMetaObject::invokeMethod(
        &context_,
        [target = target_, message, wParam, lParam] {
          if (target->widget && target->handler) target->handler(message, wParam, lParam);
        },
        Qt::QueuedConnection);
  }

 private:
  struct Target {
    QPointer<QWidget> widget;  // read on the UI thread only
    PostedMessageHandler handler;
  };
  std::shared_ptr<Target> target_;  // immutable after construction
  QObject context_;                 // lives on the UI thread
};

struct Entry {
  QPointer<QWidget> widget;
  std::unique_ptr<QueuedReceiver> receiver;  // set for top-level windows, which the registry knows
  QMetaObject::Connection destroyedConnection;
  QMetaObject::Connection titleConnection;
};

// UI thread only. Never destroyed, so that widgets destroyed during exit still find it.
std::map<WindowHandle, Entry>& Entries() {
  static auto* entries = new std::map<WindowHandle, Entry>;
  return *entries;
}

WindowHandle nextChildHandle = kChildHandleBit | 1;  // UI thread only

void Remove(WindowHandle handle) {
  auto& entries = Entries();
  auto found = entries.find(handle);
  if (found == entries.end()) return;
  Entry entry = std::move(found->second);
  entries.erase(found);
  QObject::disconnect(entry.destroyedConnection);
  QObject::disconnect(entry.titleConnection);
  // Unregister first: once it returns, PostMessageA no longer reaches the receiver.
  if (entry.receiver) UnregisterWindow(handle);
}

void WatchDestruction(QWidget* widget, WindowHandle handle, Entry& entry) {
  entry.destroyedConnection =
      QObject::connect(widget, &QObject::destroyed, [handle] { Remove(handle); });
}

}  // namespace

WindowHandle RegisterQtWindow(QWidget* widget, const std::string& className,
                              PostedMessageHandler handler) {
  if (widget == nullptr) return 0;
  if (const WindowHandle existing = HandleForWidget(widget)) return existing;
  auto receiver = std::make_unique<QueuedReceiver>(widget, std::move(handler));
  const WindowHandle handle =
      RegisterWindow(className, widget->windowTitle().toStdString(), receiver.get());
  Entry& entry = Entries()[handle];
  entry.widget = widget;
  entry.receiver = std::move(receiver);
  entry.titleConnection = QObject::connect(
      widget, &QWidget::windowTitleChanged,
      [handle](const QString& title) { SetWindowTitle(handle, title.toStdString()); });
  WatchDestruction(widget, handle, entry);
  return handle;
}

WindowHandle RegisterQtChildWindow(QWidget* widget) {
  if (widget == nullptr) return 0;
  if (const WindowHandle existing = HandleForWidget(widget)) return existing;
  const WindowHandle handle = nextChildHandle++;
  Entry& entry = Entries()[handle];
  entry.widget = widget;
  WatchDestruction(widget, handle, entry);
  return handle;
}

void UnregisterQtWindow(WindowHandle handle) { Remove(handle); }

QWidget* WidgetForHandle(WindowHandle handle) {
  const auto& entries = Entries();
  auto found = entries.find(handle);
  return found == entries.end() ? nullptr : found->second.widget.data();
}

WindowHandle HandleForWidget(const QWidget* widget) {
  if (widget == nullptr) return 0;
  for (const auto& [handle, entry] : Entries()) {
    if (entry.widget == widget) return handle;
  }
  return 0;
}

}  // namespace velmora::ui
