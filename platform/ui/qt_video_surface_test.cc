// The Qt video surface: pictures from any thread reach the widget, the widget follows its owner,
// position, visibility and full-screen mode, and its input reaches the drain window, whose
// shortcuts keep working over the video.
#include "platform/ui/qt_video_surface.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/ui/qt_window_map.h"
#include "platform/ui/testing/qt_test_application.h"

namespace velmora::ui {
namespace {

// A main window that records the mouse buttons and keys it gets.
class MainWindow : public QWidget {
 public:
  std::vector<QEvent::Type> mouse;
  std::vector<QPoint> mousePositions;
  std::vector<int> keysPressed;

 protected:
  void mousePressEvent(QMouseEvent* event) override { Record(event); }
  void mouseReleaseEvent(QMouseEvent* event) override { Record(event); }
  void keyPressEvent(QKeyEvent* event) override {
    // Modifier keys arrive on their own too; only the others matter here.
    if (event->key() != Qt::Key_Control) keysPressed.push_back(event->key());
  }

 private:
  void Record(QMouseEvent* event) {
    mouse.push_back(event->type());
    mousePositions.push_back(event->position().toPoint());
  }
};

// A solid picture in the renderer's layout: B, G, R and a padding byte that is not 0xff, rows
// padded beyond the picture's width.
struct SolidFrame {
  SolidFrame(int width, int height, QRgb colour) : width(width), height(height) {
    stride = width * 4 + 8;
    bytes.assign(size_t(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* pixel = &bytes[size_t(y) * stride + size_t(x) * 4];
        pixel[0] = uint8_t(qBlue(colour));
        pixel[1] = uint8_t(qGreen(colour));
        pixel[2] = uint8_t(qRed(colour));
        pixel[3] = 0;
      }
    }
  }
  void PresentTo(VideoSurface& surface) const {
    surface.PresentFrame(bytes.data(), width, height, stride);
  }
  int width;
  int height;
  int stride;
  std::vector<uint8_t> bytes;
};

QRgb CentreColour(QWidget* widget) {
  const QImage shown = widget->grab().toImage();
  return shown.pixel(shown.width() / 2, shown.height() / 2) | 0xff000000u;
}

bool ShowsColour(QtVideoSurface& surface, QRgb colour) {
  return QTest::qWaitFor([&] {
    return surface.widget() != nullptr && !surface.widget()->picture().isNull() &&
           surface.widget()->picture().pixel(0, 0) == colour;
  });
}

class QtVideoSurfaceTest : public ::testing::Test {
 protected:
  QtVideoSurfaceTest() {
    main_->resize(320, 240);
    main_->setWindowTitle("main");
    handle_ = RegisterQtWindow(main_.get(), "VLMCLIENT", nullptr);
  }

  // The calls the programs make to put the video into the main window.
  void Embed(QtVideoSurface& surface) {
    surface.SetNativeSize(64, 48);
    surface.SetOwner(handle_);
    surface.SetChild(true);
    surface.SetPosition(10, 20, 128, 96);
    surface.SetMessageDrain(handle_);
    surface.SetVisible(true);
  }

  std::unique_ptr<MainWindow> main_ = std::make_unique<MainWindow>();
  WindowHandle handle_ = 0;
};

TEST_F(QtVideoSurfaceTest, EmbeddedVideoShowsThePresentedPictureInTheOwnersClientArea) {
  QtVideoSurface surface;
  Embed(surface);
  main_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
  VideoWidget* widget = surface.widget();
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->parentWidget(), main_.get());
  EXPECT_FALSE(widget->isWindow());
  EXPECT_EQ(widget->geometry(), QRect(10, 20, 128, 96));
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(CentreColour(widget), qRgb(0, 0, 0));

  SolidFrame(64, 48, qRgb(200, 40, 90)).PresentTo(surface);
  ASSERT_TRUE(ShowsColour(surface, qRgb(200, 40, 90)));
  EXPECT_EQ(CentreColour(widget), qRgb(200, 40, 90));
  EXPECT_EQ(main_->grab().toImage().pixel(70, 60) | 0xff000000u, qRgb(200, 40, 90))
      << "the main window shows the video";

  surface.SetPosition(0, 0, 320, 240);
  EXPECT_EQ(widget->geometry(), QRect(0, 0, 320, 240));
  surface.SetVisible(false);
  EXPECT_FALSE(widget->isVisible());
  surface.SetVisible(true);
  EXPECT_TRUE(widget->isVisible());

  // Without the child style the video fills a window of its own, placed on the screen.
  surface.SetChild(false);
  EXPECT_NE(widget->window(), main_.get());
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(widget->window()->size(), QSize(320, 240));
  EXPECT_EQ(widget->size(), QSize(320, 240));
  surface.SetChild(true);
  EXPECT_EQ(widget->parentWidget(), main_.get());
  EXPECT_EQ(widget->geometry(), QRect(0, 0, 320, 240));
}

// Counts the calls queued to the application object, which is how pictures reach the UI thread.
class QueuedCallCounter : public QObject {
 public:
  QueuedCallCounter() { qApp->installEventFilter(this); }
  ~QueuedCallCounter() override { qApp->removeEventFilter(this); }
  int calls = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::MetaCall) ++calls;
    return false;
  }
};

TEST_F(QtVideoSurfaceTest, OnlyTheLatestOfPicturesPresentedFromAnotherThreadIsShown) {
  QtVideoSurface surface;
  Embed(surface);
  QueuedCallCounter counter;
  // The UI thread handles no events while the pictures arrive, so all but the last are stale
  // and must not queue up.
  std::thread streaming([&] {
    for (int i = 1; i <= 30; ++i) SolidFrame(32, 24, qRgb(i, 2 * i, 3 * i)).PresentTo(surface);
  });
  streaming.join();
  ASSERT_TRUE(ShowsColour(surface, qRgb(30, 60, 90)));
  EXPECT_EQ(counter.calls, 1);

  // Once delivered, the next picture is delivered again.
  SolidFrame(32, 24, qRgb(7, 7, 7)).PresentTo(surface);
  ASSERT_TRUE(ShowsColour(surface, qRgb(7, 7, 7)));
  EXPECT_EQ(counter.calls, 2);
}

TEST_F(QtVideoSurfaceTest, PicturesThatCannotBeRightAreIgnored) {
  QtVideoSurface surface;
  Embed(surface);
  const SolidFrame good(8, 8, qRgb(1, 2, 3));
  const struct {
    const uint8_t* data;
    int width;
    int height;
    int stride;
  } bad[] = {{nullptr, 8, 8, good.stride},
             {good.bytes.data(), 0, 8, good.stride},
             {good.bytes.data(), 8, -1, good.stride},
             {good.bytes.data(), 8, 8, 31},
             {good.bytes.data(), 8, 8, -32},
             {good.bytes.data(), 1 << 30, 8, 1 << 30}};
  for (const auto& picture : bad) {
    surface.PresentFrame(picture.data, picture.width, picture.height, picture.stride);
  }
  good.PresentTo(surface);
  ASSERT_TRUE(ShowsColour(surface, qRgb(1, 2, 3)));
  EXPECT_EQ(surface.widget()->picture().size(), QSize(8, 8));
}

TEST_F(QtVideoSurfaceTest, FullScreenTakesTheVideoOutOfItsOwnerAndBack) {
  auto owned = std::make_unique<QtVideoSurface>();
  QtVideoSurface& surface = *owned;
  Embed(surface);
  main_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
  VideoWidget* widget = surface.widget();

  surface.SetFullScreen(true);
  QWidget* fullScreen = widget->window();
  EXPECT_NE(fullScreen, main_.get());
  EXPECT_TRUE(fullScreen->isFullScreen());
  EXPECT_TRUE(widget->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget->size() == fullScreen->size(); }));
  // A position given meanwhile is where the video returns to.
  surface.SetPosition(5, 6, 100, 70);
  EXPECT_TRUE(fullScreen->isFullScreen());

  surface.SetFullScreen(false);
  EXPECT_FALSE(fullScreen->isVisible());
  EXPECT_EQ(widget->parentWidget(), main_.get());
  EXPECT_EQ(widget->geometry(), QRect(5, 6, 100, 70));
  EXPECT_TRUE(widget->isVisible());

  // The surface takes its widget and its full-screen window with it.
  QPointer<QWidget> video = widget;
  QPointer<QWidget> window = fullScreen;
  owned.reset();
  EXPECT_TRUE(video.isNull());
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(main_->findChildren<VideoWidget*>().isEmpty());
}

TEST_F(QtVideoSurfaceTest, InputAndShortcutsReachTheDrainEmbeddedAndInFullScreen) {
  int paused = 0;
  auto* pause = new QAction("Pause", main_.get());
  pause->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  main_->addAction(pause);
  QObject::connect(pause, &QAction::triggered, [&] { ++paused; });

  QtVideoSurface surface;
  Embed(surface);
  main_->show();
  // Shortcuts only fire in the active window (an X server without a window manager never
  // activates one).
  if (!QTest::qWaitForWindowActive(main_.get())) GTEST_SKIP() << "no window activation here";
  VideoWidget* widget = surface.widget();
  widget->setFocus();

  QTest::mouseClick(widget, Qt::RightButton, Qt::NoModifier, QPoint(4, 5));
  EXPECT_EQ(main_->mouse,
            (std::vector<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseButtonRelease}));
  EXPECT_EQ(main_->mousePositions, (std::vector<QPoint>{{14, 25}, {14, 25}}));
  QTest::keyClick(widget, Qt::Key_M);
  EXPECT_EQ(main_->keysPressed, std::vector<int>{Qt::Key_M});
  QTest::keyClick(widget, Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(paused, 1);

  surface.SetFullScreen(true);
  ASSERT_TRUE(QTest::qWaitForWindowActive(widget));
  QTest::keyClick(widget, Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(paused, 2);
  QTest::keyClick(widget, Qt::Key_F11);
  EXPECT_EQ(main_->keysPressed, (std::vector<int>{Qt::Key_M, Qt::Key_F11}));
  main_->mouse.clear();
  QTest::mouseClick(widget, Qt::RightButton, Qt::NoModifier, QPoint(4, 5));
  EXPECT_EQ(main_->mouse.size(), 2u);

  surface.SetFullScreen(false);
  EXPECT_TRUE(widget->actions().isEmpty()) << "the drain's shortcuts are back with the drain only";
  ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
  widget->setFocus();
  QTest::keyClick(widget, Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(paused, 3);
}

TEST_F(QtVideoSurfaceTest, OwnerDestroyedBeforeTheSurface) {
  auto surface = std::make_unique<QtVideoSurface>();
  Embed(*surface);
  main_->show();
  SolidFrame frame(16, 16, qRgb(9, 9, 9));
  frame.PresentTo(*surface);  // delivery still queued when the owner goes
  main_.reset();
  EXPECT_EQ(surface->widget(), nullptr);
  frame.PresentTo(*surface);
  surface->SetPosition(0, 0, 10, 10);
  surface->SetVisible(true);
  surface->SetFullScreen(true);
  surface->SetFullScreen(false);
  QCoreApplication::processEvents();
  ASSERT_NE(surface->widget(), nullptr);
  EXPECT_FALSE(surface->widget()->isVisible()) << "no owner window to show in";
  surface.reset();
  frame.PresentTo(*std::make_unique<QtVideoSurface>());  // queued, then dropped with its surface
  QCoreApplication::processEvents();
}

TEST(QtVideoSurfaceInstallTest, SurfacesAreQtSurfacesOnTheUiThreadOnly) {
  InstallQtVideoSurfaces();
  std::unique_ptr<VideoSurface> onUiThread = CreateVideoSurface();
  EXPECT_NE(dynamic_cast<QtVideoSurface*>(onUiThread.get()), nullptr);
  std::unique_ptr<VideoSurface> elsewhere;
  std::thread([&] { elsewhere = CreateVideoSurface(); }).join();
  EXPECT_NE(dynamic_cast<NullVideoSurface*>(elsewhere.get()), nullptr);
  SetVideoSurfaceFactory(nullptr);
  EXPECT_NE(dynamic_cast<NullVideoSurface*>(CreateVideoSurface().get()), nullptr);
}

}  // namespace
}  // namespace velmora::ui
