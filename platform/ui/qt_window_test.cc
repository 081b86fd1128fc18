// ui::Window over Qt widgets: rectangles with and without a frame, and SetWindowPos as the
// programs use it to give the main window a client area of an exact size.
#include "platform/ui/qt_window.h"

#include <QApplication>
#include <QTest>
#include <memory>

#include "gtest/gtest.h"
#include "platform/ui/qt_window_map.h"
#include "platform/ui/testing/qt_test_application.h"

namespace velmora::ui {
namespace {

// The sizing the programs do: the outer size that gives a client area of the wanted size.
void SizeClientArea(Window& window, int width, int height) {
  const Rect outer = window.GetWindowRect();
  const Rect client = window.GetClientRect();
  window.SetWindowPos(0, 0, width + outer.width() - client.width(),
                      height + outer.height() - client.height(), SWP_NOMOVE | SWP_NOZORDER);
}

TEST(QtWindowTest, SizingAroundTheClientAreaGivesExactlyTheWantedSize) {
  // Before it is shown a window has no frame yet; once shown it may have one (the offscreen
  // platform gives it a thin one), and the sizing must come out exact either way.
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "not shown");
    QWidget widget;
    widget.setGeometry(40, 50, 200, 150);
    if (shown) {
      widget.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    QtWindow window(&widget);
    const Rect before = window.GetWindowRect();
    const QRect frame = widget.frameGeometry();
    EXPECT_EQ(before.left, frame.left());
    EXPECT_EQ(before.top, frame.top());
    EXPECT_EQ(before.width(), frame.width());
    EXPECT_EQ(before.height(), frame.height());
    const Rect client = window.GetClientRect();
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    EXPECT_EQ(client.width(), 200);
    EXPECT_EQ(client.height(), 150);
    if (shown && QGuiApplication::platformName() == "offscreen") {
      EXPECT_GT(before.width(), client.width()) << "a frame to subtract";
    }

    SizeClientArea(window, 352, 288);
    EXPECT_EQ(window.GetClientRect().width(), 352);
    EXPECT_EQ(window.GetClientRect().height(), 288);
    EXPECT_EQ(widget.size(), QSize(352, 288));
    const Rect after = window.GetWindowRect();
    EXPECT_EQ(after.left, before.left) << "SWP_NOMOVE";
    EXPECT_EQ(after.top, before.top) << "SWP_NOMOVE";
    EXPECT_EQ(after.width() - 352, before.width() - 200) << "the same frame";
  }
}

TEST(QtWindowTest, ChildWindowsArePlacedInTheirParentAndMeasuredOnTheScreen) {
  QWidget parent;
  parent.setGeometry(100, 80, 400, 300);
  auto* child = new QWidget(&parent);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  QtWindow window(child);

  window.SetWindowPos(10, 260, 400, 30, SWP_NOZORDER);
  EXPECT_EQ(child->geometry(), QRect(10, 260, 400, 30)) << "a child has no frame";
  const QPoint onScreen = parent.mapToGlobal(QPoint(10, 260));
  const Rect rect = window.GetWindowRect();
  EXPECT_EQ(rect.left, onScreen.x());
  EXPECT_EQ(rect.top, onScreen.y());
  EXPECT_EQ(rect.width(), 400);
  EXPECT_EQ(rect.height(), 30);

  window.SetWindowPos(0, 0, 50, 60, SWP_NOMOVE);
  EXPECT_EQ(child->geometry(), QRect(10, 260, 50, 60));
  window.SetWindowPos(1, 2, 500, 500, SWP_NOSIZE);
  EXPECT_EQ(child->geometry(), QRect(1, 2, 50, 60));
  window.SetWindowPos(1, 2, -5, -5, 0);
  EXPECT_EQ(child->size(), QSize(0, 0)) << "a negative size is no size";
}

TEST(QtWindowTest, HandleIsTheRegisteredOneAndADestroyedWidgetIsHarmless) {
  auto widget = std::make_unique<QWidget>();
  QtWindow window(widget.get());
  EXPECT_EQ(window.handle(), 0u);
  const WindowHandle handle = RegisterQtWindow(widget.get(), "VLMSERVER", nullptr);
  EXPECT_EQ(window.handle(), handle);

  widget.reset();
  EXPECT_EQ(window.handle(), 0u);
  EXPECT_EQ(window.GetWindowRect().width(), 0);
  EXPECT_EQ(window.GetClientRect().width(), 0);
  window.SetWindowPos(0, 0, 10, 10, 0);
}

}  // namespace
}  // namespace velmora::ui
