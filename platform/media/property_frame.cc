/*
 * Keeps one process-wide frame handler behind a mutex. SetPropertyFrameHandler swaps a new one in.
 * OleCreatePropertyFrame checks its arrays, copies the handler out under the lock and calls the
 * copy without holding it, so a modal frame that stays open does not block another thread from
 * installing a handler.
 */
#include "platform/media/property_frame.h"

#include <mutex>
#include <utility>

namespace velmora {
namespace {

std::mutex handlerMutex;
PropertyFrameHandler& Handler() {
  static PropertyFrameHandler handler;  // guarded by handlerMutex
  return handler;
}

}  // namespace

void SetPropertyFrameHandler(PropertyFrameHandler handler) {
  std::lock_guard lock(handlerMutex);
  Handler() = std::move(handler);
}

HRESULT OleCreatePropertyFrame(OAHWND owner, UINT x, UINT y, LPCWSTR caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, const CLSID* pages, LCID, DWORD,
                               void*) {
  if ((objectCount > 0 && objects == nullptr) || (pageCount > 0 && pages == nullptr)) {
    return E_POINTER;
  }
  PropertyFrameHandler handler;
  {
    std::lock_guard lock(handlerMutex);
    // The local copy keeps the handler's target alive for the whole modal call, even if another
    // thread replaces or clears the installed handler meanwhile.
    handler = Handler();
  }
  if (!handler) return E_NOTIMPL;
  return handler(owner, static_cast<int>(x), static_cast<int>(y), caption, objectCount, objects,
                 pageCount, pages);
}

}  // namespace velmora
