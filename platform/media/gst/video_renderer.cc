/*
 * Plays video through a GStreamer pipeline and presents each picture on a video surface, exposing
 * IVideoWindow for placement and visibility. RendererBase feeds samples through an appsrc into the
 * tail from PipelineTail, which decodes and converts to BGRx before an appsink. Once the pipeline
 * exists, OnPipelineBuilt hooks the appsink's new-sample callback and sizes the surface from the
 * connected type. On the streaming thread, OnNewSample pulls each sample and Present maps it and
 * hands the first plane to the surface. The window setters store their values under windowMutex_
 * and pass them to the surface at once, so the getters return exactly what was set.
 */
#include "platform/media/gst/video_renderer.h"

#include <gst/video/video.h>

#include <cstdlib>
#include <new>

#include "platform/com/class_registry.h"
#include "platform/media/gst/stream_caps.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_guids.h"
#include "platform/media/video_info_header.h"

namespace velmora {
namespace {

constexpr char kSinkName[] = "video-sink";

// The native size of a connected type: the VIDEOINFOHEADER's, else the caps'.
bool NativeSize(const AM_MEDIA_TYPE& type, const GstCaps* caps, int* width, int* height) {
  // The header is used only when its format block is big enough to hold a VIDEOINFOHEADER;
  // otherwise the caps decide.
  if (type.formattype == FORMAT_VideoInfo && type.pbFormat != nullptr &&
      type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto* header = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    const LONG w = header->bmiHeader.biWidth;
    const LONG h = header->bmiHeader.biHeight;
    // INT32_MIN is refused because std::abs cannot negate it. A top-down picture of -480 rows
    // gives a height of 480.
    if (w > 0 && h != 0 && h != INT32_MIN) {
      *width = w;
      *height = std::abs(h);
      return true;
    }
  }
  return CapsPictureSize(caps, width, height);
}

}  // namespace

ComPtr<VideoRenderer> VideoRenderer::Create() {
  // Returns null when allocation fails, and CreateVideoRenderer turns that into E_OUTOFMEMORY.
  return ComPtr<VideoRenderer>(new (std::nothrow) VideoRenderer());
}

VideoRenderer::VideoRenderer()
    : RendererBase(CLSID_VideoRenderer, MEDIATYPE_Video), surface_(CreateVideoSurface()) {}

// The pipeline presents into surface_: it goes first.
VideoRenderer::~VideoRenderer() { DropPipeline(); }

HRESULT VideoRenderer::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Only IVideoWindow is answered here; every other interface, IUnknown included, comes from
  // FilterBase, so identity stays with the base.
  if (iid == IID_IVideoWindow) {
    *object = static_cast<IVideoWindow*>(this);
    AddRef();
    return S_OK;
  }
  return FilterBase::QueryInterface(iid, object);
}

ULONG VideoRenderer::AddRef() { return FilterBase::AddRef(); }

ULONG VideoRenderer::Release() { return FilterBase::Release(); }

// Pipeline -----------------------------------------------------------------------------------

std::string VideoRenderer::PipelineTail() {
  // max-lateness stays -1 and qos off: a picture that comes late (an untimed one still being
  // decoded) is shown late rather than dropped.
  return std::string(
             "decodebin ! videoconvert ! video/x-raw,format=BGRx ! appsink sync=true qos=false "
             "max-lateness=-1 max-buffers=1 drop=false wait-on-eos=false "
             "enable-last-sample=false name=") +
         kSinkName;
}

// Runs once per built pipeline. It fails with E_FAIL when the tail has no element named kSinkName.
HRESULT VideoRenderer::OnPipelineBuilt(AppsrcFeeder& feeder, const AM_MEDIA_TYPE& type,
                                       const GstCaps* caps) {
  GstElement* sink = feeder.Element(kSinkName);
  if (sink == nullptr) return E_FAIL;
  GstAppSinkCallbacks callbacks = {};
  callbacks.new_sample = &VideoRenderer::OnNewSample;
  // The callbacks receive the raw `this`, with no reference taken. The destructor drops the
  // pipeline first so that no callback runs after that.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);

  int width = 0;
  int height = 0;
  if (NativeSize(type, caps, &width, &height)) {
    std::lock_guard lock(windowMutex_);
    surface_->SetNativeSize(width, height);
    // Until SetWindowPosition has been called, the window follows the picture's native size, so a
    // 640x480 stream gives a 640x480 window at (left_, top_). After that call, the caller's size
    // is kept and only the native size is updated.
    if (!positionSet_) {
      width_ = width;
      height_ = height;
      surface_->SetPosition(left_, top_, width_, height_);
    }
  }
  return S_OK;
}

HRESULT VideoRenderer::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
  const HRESULT result = RendererBase::OnStateChange(from, to);
  // A surface made visible while the renderer was stopped is shown again when it leaves Stopped,
  // provided the base state change succeeded.
  if (SUCCEEDED(result) && from == State_Stopped) {
    std::lock_guard lock(windowMutex_);
    if (visible_ == OATRUE) surface_->SetVisible(true);
  }
  return result;
}

// Called on the appsink's streaming thread. With max-buffers=1 and sync=true, the pipeline waits
// here rather than queueing pictures.
GstFlowReturn VideoRenderer::OnNewSample(GstAppSink* sink, gpointer self) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_OK;  // flushing or at the end
  static_cast<VideoRenderer*>(self)->Present(sample);
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

void VideoRenderer::Present(GstSample* sample) {
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  // A sample without caps, without a buffer, or with caps that don't describe video is dropped
  // silently, and the count is not raised.
  if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps)) return;
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return;
  CountRendered();  // first, so that whoever the surface wakes sees the count
  // Only plane 0 is passed on, which is enough because PipelineTail forces packed BGRx. The stride
  // goes with it because rows may be padded.
  surface_->PresentFrame(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                         GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                         GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
  gst_video_frame_unmap(&frame);
}

// IVideoWindow -------------------------------------------------------------------------------

HRESULT VideoRenderer::put_Visible(LONG visible) {
  std::lock_guard lock(windowMutex_);
  // Any nonzero value counts as true, so put_Visible(5) makes get_Visible report OATRUE.
  visible_ = visible != OAFALSE ? OATRUE : OAFALSE;
  surface_->SetVisible(visible_ == OATRUE);
  return S_OK;
}

HRESULT VideoRenderer::get_Visible(LONG* visible) {
  if (visible == nullptr) return E_POINTER;
  std::lock_guard lock(windowMutex_);
  *visible = visible_;
  return S_OK;
}

HRESULT VideoRenderer::put_WindowStyle(LONG style) {
  std::lock_guard lock(windowMutex_);
  style_ = style;
  // Only the WS_CHILD bit reaches the surface, while get_WindowStyle returns the full style as
  // given.
  surface_->SetChild((style & WS_CHILD) != 0);
  return S_OK;
}

HRESULT VideoRenderer::get_WindowStyle(LONG* style) {
  if (style == nullptr) return E_POINTER;
  std::lock_guard lock(windowMutex_);
  *style = style_;
  return S_OK;
}

HRESULT VideoRenderer::put_Owner(OAHWND owner) {
  std::lock_guard lock(windowMutex_);
  owner_ = owner;
  surface_->SetOwner(owner);
  return S_OK;
}

HRESULT VideoRenderer::get_Owner(OAHWND* owner) {
  if (owner == nullptr) return E_POINTER;
  std::lock_guard lock(windowMutex_);
  *owner = owner_;
  return S_OK;
}

HRESULT VideoRenderer::put_MessageDrain(OAHWND drain) {
  std::lock_guard lock(windowMutex_);
  drain_ = drain;
  surface_->SetMessageDrain(drain);
  return S_OK;
}

HRESULT VideoRenderer::get_MessageDrain(OAHWND* drain) {
  if (drain == nullptr) return E_POINTER;
  std::lock_guard lock(windowMutex_);
  *drain = drain_;
  return S_OK;
}

HRESULT VideoRenderer::put_FullScreenMode(LONG fullScreen) {
  std::lock_guard lock(windowMutex_);
  // The value is normalised like put_Visible: anything other than OAFALSE becomes OATRUE.
  fullScreen_ = fullScreen != OAFALSE ? OATRUE : OAFALSE;
  surface_->SetFullScreen(fullScreen_ == OATRUE);
  return S_OK;
}

HRESULT VideoRenderer::get_FullScreenMode(LONG* fullScreen) {
  if (fullScreen == nullptr) return E_POINTER;
  std::lock_guard lock(windowMutex_);
  *fullScreen = fullScreen_;
  return S_OK;
}

HRESULT VideoRenderer::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  // A zero width or height is accepted. A negative one is rejected before anything is stored, so
  // the earlier position stays.
  if (width < 0 || height < 0) return E_INVALIDARG;
  std::lock_guard lock(windowMutex_);
  // From here on, OnPipelineBuilt no longer resizes the window to the picture's native size.
  positionSet_ = true;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  surface_->SetPosition(left, top, width, height);
  return S_OK;
}

HRESULT VideoRenderer::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) {
    return E_POINTER;
  }
  std::lock_guard lock(windowMutex_);
  *left = left_;
  *top = top_;
  *width = width_;
  *height = height_;
  return S_OK;
}

// Registration -------------------------------------------------------------------------------

HRESULT CreateVideoRenderer(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComPtr<VideoRenderer> renderer = VideoRenderer::Create();
  if (!renderer) return E_OUTOFMEMORY;
  // QueryInterface takes its own reference for the caller. The creation reference held by the
  // ComPtr goes at return, so an unsupported iid frees the renderer.
  return renderer->QueryInterface(iid, object);
}

HRESULT RegisterVideoRenderer() {
  // GStreamer is initialised here so that renderers made through the factory can build pipelines.
  // Repeated gst_init calls are harmless.
  gst_init(nullptr, nullptr);
  return RegisterClassFactory(CLSID_VideoRenderer, &CreateVideoRenderer);
}

}  // namespace velmora
