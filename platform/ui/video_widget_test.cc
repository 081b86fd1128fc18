// The video widget: what it paints, and where its input goes.
#include "platform/ui/video_widget.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "platform/ui/testing/qt_test_application.h"

namespace velmora::ui {
namespace {

// A window that records the input it gets.
class RecordingWidget : public QWidget {
 public:
  // The position is left empty for key input, and the key is 0 for everything else.
  struct Input {
    QEvent::Type type;
    QPoint position;  // for mouse, wheel and context-menu input
    int key;          // for key input
  };
  std::vector<Input> inputs;

 protected:
  // Returning true for each recorded event stops it there, so each input is listed once, in the
  // position this widget received it at.
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
        inputs.push_back(
            {event->type(), static_cast<QMouseEvent*>(event)->position().toPoint(), 0});
        return true;
      case QEvent::Wheel:
        inputs.push_back(
            {event->type(), static_cast<QWheelEvent*>(event)->position().toPoint(), 0});
        return true;
      case QEvent::ContextMenu:
        inputs.push_back({event->type(), static_cast<QContextMenuEvent*>(event)->pos(), 0});
        return true;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        inputs.push_back({event->type(), {}, static_cast<QKeyEvent*>(event)->key()});
        return true;
      default:
        return QWidget::event(event);
    }
  }
};

// Four distinct colours on a 2x2 image show, once it is stretched, which source pixel covers each
// widget pixel.
QImage Quadrants() {
  QImage image(2, 2, QImage::Format_RGB32);
  image.setPixel(0, 0, qRgb(255, 0, 0));
  image.setPixel(1, 0, qRgb(0, 255, 0));
  image.setPixel(0, 1, qRgb(0, 0, 255));
  image.setPixel(1, 1, qRgb(255, 255, 255));
  return image;
}

// grab paints the widget through paintEvent into a pixmap without showing it.
TEST(VideoWidgetTest, PaintsBlackUntilAPictureThenStretchesItOverTheWholeWidget) {
  VideoWidget widget;
  widget.resize(40, 30);
  QImage shown = widget.grab().toImage();
  ASSERT_EQ(shown.size(), QSize(40, 30));
  EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(39, 29), qRgb(0, 0, 0));

  widget.SetPicture(Quadrants());
  shown = widget.grab().toImage();
  // At 40x30 each source pixel covers a block of 20x15, so columns 19 and 20 and rows 14 and 15
  // lie on either side of the colour boundaries.
  struct {
    QPoint at;
    QRgb colour;
  } const expected[] = {{{0, 0}, qRgb(255, 0, 0)},       {{19, 14}, qRgb(255, 0, 0)},
                        {{39, 0}, qRgb(0, 255, 0)},      {{20, 14}, qRgb(0, 255, 0)},
                        {{0, 29}, qRgb(0, 0, 255)},      {{19, 15}, qRgb(0, 0, 255)},
                        {{39, 29}, qRgb(255, 255, 255)}, {{20, 15}, qRgb(255, 255, 255)}};
  for (const auto& [at, colour] : expected) {
    EXPECT_EQ(shown.pixel(at), colour) << at.x() << "," << at.y();
  }

  // A null picture sends paintEvent back to filling the widget with black.
  widget.SetPicture(QImage());
  EXPECT_EQ(widget.grab().toImage().pixel(20, 15), qRgb(0, 0, 0));
}

// The video sits at (10, 20) inside the drain, so every forwarded position moves by that amount:
// local (5, 6) arrives as (15, 26).
TEST(VideoWidgetTest, InputGoesToTheDrainAtTheDrainsPositions) {
  RecordingWidget drain;
  drain.resize(200, 150);
  auto* video = new VideoWidget(&drain);
  video->setGeometry(10, 20, 100, 80);
  video->SetInputDrain(&drain);
  drain.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&drain));

  // mouseClick sends a press and then a release, and each is forwarded on its own.
  QTest::mouseClick(video, Qt::RightButton, Qt::NoModifier, QPoint(5, 6));
  // Forward reads the global position, so each event built by hand carries the one that
  // mapToGlobal gives for its local point.
  QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(7, 8),
                          video->mapToGlobal(QPointF(7, 8)), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
  QCoreApplication::sendEvent(video, &doubleClick);
  // An angle delta of 120 is one notch of a wheel turned away from the user.
  QWheelEvent wheel(QPointF(1, 2), video->mapToGlobal(QPointF(1, 2)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(video, &wheel);
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(3, 4), video->mapToGlobal(QPoint(3, 4)));
  QCoreApplication::sendEvent(video, &menu);
  // keyClick sends a press and a release, both recorded by key and with no position.
  QTest::keyClick(video, Qt::Key_Space);

  // sendEvent delivers each event synchronously, so the drain records the inputs in the order they
  // were sent.
  const std::vector<RecordingWidget::Input> expected = {
      {QEvent::MouseButtonPress, {15, 26}, 0},    {QEvent::MouseButtonRelease, {15, 26}, 0},
      {QEvent::MouseButtonDblClick, {17, 28}, 0}, {QEvent::Wheel, {11, 22}, 0},
      {QEvent::ContextMenu, {13, 24}, 0},         {QEvent::KeyPress, {}, Qt::Key_Space},
      {QEvent::KeyRelease, {}, Qt::Key_Space}};
  ASSERT_EQ(drain.inputs.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(drain.inputs[i].type, expected[i].type) << i;
    EXPECT_EQ(drain.inputs[i].position, expected[i].position) << i;
    EXPECT_EQ(drain.inputs[i].key, expected[i].key) << i;
  }

  // Without a drain the input stays with the widget (and, ignored, travels to its parent as
  // usual, once).
  drain.inputs.clear();
  video->SetInputDrain(nullptr);
  QTest::mouseClick(video, Qt::LeftButton, Qt::NoModifier, QPoint(5, 6));
  // Two entries, one press and one release, show that with no drain each ignored event reaches the
  // parent once and is not also delivered a second time.
  ASSERT_EQ(drain.inputs.size(), 2u);
  // Qt maps the position as the event moves up to the parent, giving the same (15, 26) that
  // forwarding gave.
  EXPECT_EQ(drain.inputs[0].position, QPoint(15, 26));
}

}  // namespace
}  // namespace velmora::ui
