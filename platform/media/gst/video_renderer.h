// VideoRenderer: the video renderer filter (CLSID_VideoRenderer). Its input ("Input") takes
// every video type the caps mapping can carry, and video streams of FORMAT_VelmoraCaps; its
// pipeline decodes them, converts the pictures to BGRx and hands each one, when the graph's
// clock reaches its time, to the renderer's VideoSurface (made by CreateVideoSurface when the
// renderer is created). Samples without a time are shown as soon as they are decoded.
//
// IVideoWindow keeps the window state (owner, style, position, message drain, full screen,
// visibility) and passes each change to the surface. The native size comes from the input's
// VIDEOINFOHEADER (biWidth, |biHeight|) or caps when the input connects; until
// SetWindowPosition is called the position is (0, 0) and the native size.
//
// Faces: IBaseFilter (with IMediaFilter, IPersist) and IVideoWindow on one object.
// Threads: as RendererBase; the IVideoWindow calls from the graph's (UI) thread, guarded by
// windowMutex_, which is also held while the surface is told; PresentFrame from the pipeline's
// streaming thread.
#ifndef VELMORA_PLATFORM_MEDIA_GST_VIDEO_RENDERER_H_
#define VELMORA_PLATFORM_MEDIA_GST_VIDEO_RENDERER_H_

#include <gst/app/gstappsink.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/media/gst/renderer_base.h"
#include "platform/media/video_surface.h"
#include "platform/media/video_window.h"

namespace velmora {

class VideoRenderer final : public RendererBase, public IVideoWindow {
 public:
  // A new renderer, stopped, with its first reference; null when memory runs out.
  static ComPtr<VideoRenderer> Create();

  // IUnknown, both faces.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IVideoWindow. E_POINTER for null outputs; SetWindowPosition refuses a negative width or
  // height with E_INVALIDARG.
  HRESULT put_Visible(LONG visible) override;
  HRESULT get_Visible(LONG* visible) override;
  HRESULT put_WindowStyle(LONG style) override;
  HRESULT get_WindowStyle(LONG* style) override;
  HRESULT put_Owner(OAHWND owner) override;
  HRESULT get_Owner(OAHWND* owner) override;
  HRESULT put_MessageDrain(OAHWND drain) override;
  HRESULT get_MessageDrain(OAHWND* drain) override;
  HRESULT put_FullScreenMode(LONG fullScreen) override;
  HRESULT get_FullScreenMode(LONG* fullScreen) override;
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;

 protected:
  std::string PipelineTail() override;
  HRESULT OnPipelineBuilt(AppsrcFeeder& feeder, const AM_MEDIA_TYPE& type,
                          const GstCaps* caps) override;
  // As the renderer's base, and the video window shows itself when the graph first pauses or
  // runs, unless put_Visible(OAFALSE) hid it: a surface starts hidden, so that it never shows
  // as a window of its own before its owner is set.
  HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;

 private:
  VideoRenderer();
  ~VideoRenderer() override;

  static GstFlowReturn OnNewSample(GstAppSink* sink, gpointer self);
  void Present(GstSample* sample);

  const std::unique_ptr<VideoSurface> surface_;

  std::mutex windowMutex_;
  // Guarded by windowMutex_.
  LONG visible_ = OATRUE;
  LONG style_ = 0;
  OAHWND owner_ = 0;
  OAHWND drain_ = 0;
  LONG fullScreen_ = OAFALSE;
  bool positionSet_ = false;  // false: the position follows the native size
  LONG left_ = 0;
  LONG top_ = 0;
  LONG width_ = 0;
  LONG height_ = 0;
};

// The class factory of CLSID_VideoRenderer. E_POINTER, E_OUTOFMEMORY, E_NOINTERFACE.
HRESULT CreateVideoRenderer(const IID& iid, void** object);

// Initialises GStreamer and makes CoCreateInstance(CLSID_VideoRenderer, ...) create video
// renderers. Call once at start-up; calling again does no harm. S_OK.
HRESULT RegisterVideoRenderer();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_VIDEO_RENDERER_H_
