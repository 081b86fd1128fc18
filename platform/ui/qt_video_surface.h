// QtVideoSurface: the VideoSurface of the Qt programs. Its VideoWidget becomes a child of the
// owner window (placed in the owner's client area), or fills a top-level window of the
// surface's own (without the child style, or without an owner), which covers the whole screen in
// full-screen mode; its input goes to the message drain. While the widget sits
// in another top-level window than the drain (full screen, or an owner other than the drain),
// it also carries the drain's window-wide QAction shortcuts, so that they keep working.
//
// Ownership: the surface owns its widget and its own window and destroys them with itself. The
// owner window may be destroyed first; it takes the widget with it, and the surface then shows
// nothing until it is given another owner.
//
// Threads: created, configured and destroyed on the UI thread. PresentFrame may come from any
// thread: it copies the picture and queues its delivery to the UI thread; while a delivery is
// pending, newer pictures replace the waiting one, so a lagging UI shows the latest picture and
// never builds a backlog.
#ifndef VELMORA_PLATFORM_UI_QT_VIDEO_SURFACE_H_
#define VELMORA_PLATFORM_UI_QT_VIDEO_SURFACE_H_

#include <QList>
#include <QPointer>
#include <QRect>
#include <cstdint>
#include <memory>

#include "platform/media/video_surface.h"
#include "platform/ui/video_widget.h"

class QAction;

namespace velmora::ui {

class QtVideoSurface : public VideoSurface {
 public:
  QtVideoSurface();
  ~QtVideoSurface() override;
  QtVideoSurface(const QtVideoSurface&) = delete;
  QtVideoSurface& operator=(const QtVideoSurface&) = delete;

  void SetNativeSize(int width, int height) override;
  void SetOwner(OAHWND owner) override;
  void SetChild(bool child) override;
  void SetPosition(int left, int top, int width, int height) override;
  void SetMessageDrain(OAHWND drain) override;
  void SetFullScreen(bool fullScreen) override;
  void SetVisible(bool visible) override;
  void PresentFrame(const uint8_t* bgrx, int width, int height, int stride) override;

  // The widget showing the video; null after its owner destroyed it. UI thread.
  VideoWidget* widget() const { return widget_.data(); }

 private:
  struct Mailbox;

  // Brings the widget in line with the settings below.
  void Apply();
  void LendDrainShortcuts(QWidget* drain);
  void ReturnDrainShortcuts();

  // The settings, as the renderer last gave them. UI thread.
  int nativeWidth_ = 0;
  int nativeHeight_ = 0;
  OAHWND owner_ = 0;
  bool child_ = false;
  bool positionSet_ = false;
  QRect position_;
  OAHWND drain_ = 0;
  bool fullScreen_ = false;
  bool visible_ = false;

  QPointer<VideoWidget> widget_;  // owned, unless its owner window destroyed it; UI thread
  // The top-level window the widget shows in when it is not a child of its owner (full screen,
  // or without the child style); owned, made when first needed. UI thread.
  QPointer<QWidget> window_;
  QList<QPointer<QAction>> lentShortcuts_;  // the drain's actions added to widget_; UI thread
  std::shared_ptr<Mailbox> mailbox_;        // shared with the queued deliveries; see Mailbox
};

// Makes every video surface created from now on a QtVideoSurface. Call on the UI thread once
// the QApplication exists. Surfaces asked for on another thread, or without an application, are
// null surfaces.
void InstallQtVideoSurfaces();

}  // namespace velmora::ui

#endif  // VELMORA_PLATFORM_UI_QT_VIDEO_SURFACE_H_
