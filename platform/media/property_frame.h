// Property pages: ISpecifyPropertyPages (a filter names its pages) and OleCreatePropertyFrame
// (a modal frame showing them), as the server's dialogs call them. The only page there is, is
// the generic one (CLSID_ElementPropertiesPage) that shows and edits IElementProperties. The
// frame itself belongs to the window toolkit: platform/ui installs it with
// SetPropertyFrameHandler; without one, OleCreatePropertyFrame shows nothing and returns
// E_NOTIMPL (the headless tools).
#ifndef VELMORA_PLATFORM_MEDIA_PROPERTY_FRAME_H_
#define VELMORA_PLATFORM_MEDIA_PROPERTY_FRAME_H_

#include <functional>

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/video_window.h"
#include "platform/media/wide_string.h"

namespace velmora {

inline constexpr IID IID_ISpecifyPropertyPages = MakeGuid("B196B28B-BAB4-101A-B69C-00AA00341D07");
// Ours: the generic page of an element's properties.
inline constexpr CLSID CLSID_ElementPropertiesPage =
    MakeGuid("7E9A0D55-3C1B-4F0E-9B8D-2A6C5E4F1B30");

// A counted array of GUIDs in task memory (the caller frees pElems with CoTaskMemFree).
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

class ISpecifyPropertyPages : public IUnknown {
 public:
  virtual HRESULT GetPages(CAUUID* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

using LCID = DWORD;

// Shows a modal frame titled `caption` with the `pageCount` pages for the `objectCount`
// objects, owned by the window `owner`, at (x, y) in the owner's client coordinates; returns
// when the user closes it. E_POINTER for null arrays with non-zero counts; E_NOTIMPL when no
// frame is installed; else the handler's result.
HRESULT OleCreatePropertyFrame(OAHWND owner, UINT x, UINT y, LPCWSTR caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, const CLSID* pages, LCID locale,
                               DWORD reserved, void* reserved2);

using PropertyFrameHandler =
    std::function<HRESULT(OAHWND owner, int x, int y, LPCWSTR caption, ULONG objectCount,
                          IUnknown** objects, ULONG pageCount, const CLSID* pages)>;

// Installs the toolkit's frame (empty: none). Call on the UI thread before dialogs run.
void SetPropertyFrameHandler(PropertyFrameHandler handler);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_PROPERTY_FRAME_H_
