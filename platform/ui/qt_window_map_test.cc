// The Qt windows in the registry: found by class and current title, posted messages handled on
// the UI thread, registrations ending with their widgets.
#include "platform/ui/qt_window_map.h"

#include <QApplication>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/ui/testing/qt_test_application.h"

namespace velmora::ui {
namespace {

struct Posted {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  bool onUiThread;
};

// Registering the same widget again returns its existing handle, because RegisterQtWindow asks
// HandleForWidget first; a title change reaches the registry through the windowTitleChanged
// connection.
TEST(QtWindowMapTest, TopLevelWindowIsFoundByItsCurrentTitle) {
  QWidget window;
  window.setWindowTitle("Buffering");
  const WindowHandle handle = RegisterQtWindow(&window, "VLMCLIENT", nullptr);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(FindWindowA("VLMCLIENT", "Buffering"), handle);
  EXPECT_EQ(WidgetForHandle(handle), &window);
  EXPECT_EQ(HandleForWidget(&window), handle);
  EXPECT_EQ(RegisterQtWindow(&window, "VLMCLIENT", nullptr), handle);

  // The title connection calls SetWindowTitle straight away on this thread, so the very next
  // lookup already finds the new title and no longer the old one.
  window.setWindowTitle("host:8425(label)");
  EXPECT_EQ(FindWindowA("VLMCLIENT", "Buffering"), 0u);
  EXPECT_EQ(FindWindowA("VLMCLIENT", "host:8425(label)"), handle);

  // Remove erases the entry, drops both connections and unregisters the handle, since a top-level
  // entry has a receiver; afterwards every lookup in either direction fails.
  UnregisterQtWindow(handle);
  EXPECT_EQ(FindWindowA("VLMCLIENT", "host:8425(label)"), 0u);
  EXPECT_EQ(WidgetForHandle(handle), nullptr);
  EXPECT_EQ(HandleForWidget(&window), 0u);
  EXPECT_EQ(RegisterQtWindow(nullptr, "VLMCLIENT", nullptr), 0u);
}

TEST(QtWindowMapTest, MessagesPostedFromAnyThreadRunOnTheUiThreadInOrder) {
  QWidget window;
  window.setWindowTitle("poster");
  std::vector<Posted> handled;
  const WindowHandle handle =
      RegisterQtWindow(&window, "VLMSERVER", [&](uint32_t message, uintptr_t w, intptr_t l) {
        handled.push_back({message, w, l, QThread::currentThread() == qApp->thread()});
      });
  // PostMessageA only queues each call onto the receiver's UI-thread object, so joining the poster
  // leaves three calls pending and none yet run.
  std::thread poster([] {
    const WindowHandle found = FindWindowA("VLMSERVER", "poster");
    for (int i = 0; i < 3; ++i) PostMessageA(found, WM_USER + i, i, -i);
  });
  poster.join();
  EXPECT_TRUE(handled.empty()) << "handled before the UI thread's event loop ran";
  // qWaitFor runs the event loop until the three queued calls have reached the handler, in posting
  // order, or it gives up.
  ASSERT_TRUE(QTest::qWaitFor([&] { return handled.size() == 3; }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(handled[i].message, WM_USER + i);
    EXPECT_EQ(handled[i].wParam, uintptr_t(i));
    EXPECT_EQ(handled[i].lParam, -i);
    EXPECT_TRUE(handled[i].onUiThread);
  }
  UnregisterQtWindow(handle);
}

// Deleting the parent deletes its child as well, and each widget's destroyed signal calls Remove
// for its own handle.
TEST(QtWindowMapTest, DestroyedWidgetsLeaveTheMapAndTheirPendingMessagesAreDropped) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("short-lived");
  auto* child = new QWidget(window.get());
  int handled = 0;
  const WindowHandle handle = RegisterQtWindow(window.get(), "VLMCLIENT",
                                               [&](uint32_t, uintptr_t, intptr_t) { ++handled; });
  const WindowHandle childHandle = RegisterQtChildWindow(child);
  ASSERT_NE(childHandle, 0u);
  EXPECT_NE(childHandle, handle);
  EXPECT_EQ(WidgetForHandle(childHandle), child);
  // A child window has a handle but is neither found nor posted to.
  EXPECT_FALSE(PostMessageA(childHandle, WM_USER, 0, 0));

  // This call is queued before the widget dies; Remove then destroys the receiver and with it its
  // context object, whose pending queued calls Qt discards.
  EXPECT_TRUE(PostMessageA(handle, WM_USER, 0, 0));
  window.reset();
  EXPECT_EQ(WidgetForHandle(handle), nullptr);
  EXPECT_EQ(WidgetForHandle(childHandle), nullptr);
  EXPECT_EQ(FindWindowA("VLMCLIENT", "short-lived"), 0u);
  EXPECT_FALSE(PostMessageA(handle, WM_USER, 0, 0));
  // Both calls give a surviving queued call every chance to run, so a count of zero shows that it
  // was dropped.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace velmora::ui
