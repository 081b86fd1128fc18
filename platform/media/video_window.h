// IVideoWindow: the window in which a graph's video renderer shows its pictures. The graph
// manager forwards every call to its video renderer; E_NOINTERFACE when the graph has none.
//
// Slot order after IUnknown: put_Visible, get_Visible, put_WindowStyle, get_WindowStyle,
// put_Owner, get_Owner, put_MessageDrain, get_MessageDrain, put_FullScreenMode,
// get_FullScreenMode, SetWindowPosition, GetWindowPosition.
// - GetWindowPosition: before any SetWindowPosition, (0, 0) and the video's native size, known
//   as soon as the renderer's input is connected.
// - put_Owner: the window (a platform/ui WindowHandle) the video is shown in, 0 for none; with
//   put_WindowStyle(WS_CHILD) the video becomes a child of it, placed by SetWindowPosition in
//   the owner's client coordinates.
// - put_MessageDrain: the window that receives the video's mouse and key input, 0 for none.
// - put_FullScreenMode(OATRUE) shows the video alone on the whole screen, still draining its
//   input; OAFALSE returns it to its owner and position.
#ifndef VELMORA_PLATFORM_MEDIA_VIDEO_WINDOW_H_
#define VELMORA_PLATFORM_MEDIA_VIDEO_WINDOW_H_

#include <cstdint>

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace velmora {

inline constexpr IID IID_IVideoWindow = MakeGuid("56A868B4-0AD4-11CE-B03A-0020AF0BA770");

// A window handle as the automation interfaces carry it: a platform/ui WindowHandle, 0 for none.
using OAHWND = uint64_t;

// The automation booleans.
inline constexpr LONG OATRUE = -1;
inline constexpr LONG OAFALSE = 0;

// Window styles the system sets on the video window.
inline constexpr LONG WS_CHILD = 0x40000000;

class IVideoWindow : public IUnknown {
 public:
  virtual HRESULT put_Visible(LONG visible) = 0;
  virtual HRESULT get_Visible(LONG* visible) = 0;
  virtual HRESULT put_WindowStyle(LONG style) = 0;
  virtual HRESULT get_WindowStyle(LONG* style) = 0;
  virtual HRESULT put_Owner(OAHWND owner) = 0;
  virtual HRESULT get_Owner(OAHWND* owner) = 0;
  virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
  virtual HRESULT get_MessageDrain(OAHWND* drain) = 0;
  virtual HRESULT put_FullScreenMode(LONG fullScreen) = 0;
  virtual HRESULT get_FullScreenMode(LONG* fullScreen) = 0;
  virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;

 protected:
  ~IVideoWindow() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_VIDEO_WINDOW_H_
