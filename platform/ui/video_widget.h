// VideoWidget: the widget a video is shown in. It paints the latest picture stretched over its
// whole rectangle, as a video window fills the place it is given (black before the first
// picture), and, when it has an input drain, hands its mouse, wheel, key and context-menu input
// to the drain as if the drain had received it there (positions translated), so that the
// drain's popup menu and key handling work over the video.
//
// Threads: the UI thread only; pictures from other threads go through QtVideoSurface.
#ifndef VELMORA_PLATFORM_UI_VIDEO_WIDGET_H_
#define VELMORA_PLATFORM_UI_VIDEO_WIDGET_H_

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace velmora::ui {

class VideoWidget : public QWidget {
  // Its own meta-object, so that qobject_cast and findChild<VideoWidget*> tell it apart.
  Q_OBJECT

 public:
  explicit VideoWidget(QWidget* parent = nullptr);

  // Shows `picture` (any format QPainter draws; Format_RGB32 is the cheap one) from the next
  // paint on. A null image goes back to black.
  void SetPicture(QImage picture);
  const QImage& picture() const { return picture_; }

  // The widget that gets this widget's input from now on; null keeps the input here.
  void SetInputDrain(QWidget* drain);
  QWidget* inputDrain() const { return drain_.data(); }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // True when `event` was handed to the drain.
  bool Forward(QEvent* event);

  QImage picture_;
  QPointer<QWidget> drain_;  // not owned
};

}  // namespace velmora::ui

#endif  // VELMORA_PLATFORM_UI_VIDEO_WIDGET_H_
