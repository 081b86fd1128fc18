// VideoSurface: where a video renderer's pictures go, so that the media layer needs no window
// toolkit. The renderer keeps the IVideoWindow state (owner, style, position, drain, full
// screen, visibility) and tells its surface; the surface only shows. platform/ui provides a
// Qt widget surface; without one installed, renderers get a null surface that shows nothing
// (the headless tools).
//
// Ownership: each video renderer owns one surface, made by the process's surface factory when
// the renderer is created (on the thread that builds the graph, the UI thread in the programs)
// and destroyed with the renderer.
//
// Threads: the Set* calls come from the thread that drives the graph's IVideoWindow (the UI
// thread); PresentFrame comes from the renderer's streaming thread, and a surface that must
// draw on another thread copies the frame and hands it over.
#ifndef VELMORA_PLATFORM_MEDIA_VIDEO_SURFACE_H_
#define VELMORA_PLATFORM_MEDIA_VIDEO_SURFACE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/media/video_window.h"

namespace velmora {

class VideoSurface {
 public:
  virtual ~VideoSurface() = default;

  // The video's native size, known when the renderer's input connects.
  virtual void SetNativeSize(int width, int height) = 0;
  // The window to show in (0: none, a window of its own) and whether the surface is its child.
  virtual void SetOwner(OAHWND owner) = 0;
  virtual void SetChild(bool child) = 0;
  // The place in the owner's client area (or on the screen without an owner).
  virtual void SetPosition(int left, int top, int width, int height) = 0;
  // The window that gets the surface's mouse and key input (0: none).
  virtual void SetMessageDrain(OAHWND drain) = 0;
  virtual void SetFullScreen(bool fullScreen) = 0;
  virtual void SetVisible(bool visible) = 0;
  // One decoded picture, 4 bytes per pixel in B, G, R, x order, rows `stride` bytes apart. The
  // data is lent for the call.
  virtual void PresentFrame(const uint8_t* bgrx, int width, int height, int stride) = 0;
};

using VideoSurfaceFactory = std::function<std::unique_ptr<VideoSurface>()>;

// Makes `factory` the maker of every surface created from now on; an empty factory restores
// the null surface. Call before building graphs (any thread; guarded by a mutex).
void SetVideoSurfaceFactory(VideoSurfaceFactory factory);

// A surface from the current factory (never null).
std::unique_ptr<VideoSurface> CreateVideoSurface();

// A surface that shows nothing and counts the pictures it was given.
class NullVideoSurface : public VideoSurface {
 public:
  void SetNativeSize(int, int) override {}
  void SetOwner(OAHWND) override {}
  void SetChild(bool) override {}
  void SetPosition(int, int, int, int) override {}
  void SetMessageDrain(OAHWND) override {}
  void SetFullScreen(bool) override {}
  void SetVisible(bool) override {}
  void PresentFrame(const uint8_t*, int, int, int) override;

  // Pictures presented so far (any thread).
  uint64_t framesPresented() const;

 private:
  std::atomic<uint64_t> frames_{0};
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_VIDEO_SURFACE_H_
