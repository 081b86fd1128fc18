// The property frame in Qt: the modal dialog that OleCreatePropertyFrame shows. For each object
// that offers IElementProperties, when the generic page (CLSID_ElementPropertiesPage) is among
// the pages asked for, the dialog lists the element's properties with an editor by kind (check
// box, spin box with the property's range, line, list of choices); read-only properties are
// shown disabled, the description is each row's tool tip.
//
// OK and Apply hand every changed value to IElementProperties::SetProperty. A value the element
// refuses marks its row and a note under the form, keeps the user's text, and keeps the dialog
// open on OK; values it accepted are read back, so the form shows what the element now holds.
// Cancel changes nothing more. Objects without the interface contribute nothing; a frame with
// nothing to show still opens and closes.
//
// Ownership: the dialog is a child of the owner's widget (platform/ui/qt_window_map.h), or a
// top-level window when the handle names none; it holds a reference on each object's
// IElementProperties while it is open and is destroyed when it closes.
// Threads: the UI thread only. Called from another thread, or without a QApplication, the frame
// shows nothing and returns E_UNEXPECTED.
#ifndef VELMORA_PLATFORM_UI_QT_PROPERTY_FRAME_H_
#define VELMORA_PLATFORM_UI_QT_PROPERTY_FRAME_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/property_frame.h"
#include "platform/media/video_window.h"
#include "platform/media/wide_string.h"

namespace velmora::ui {

// Makes ShowQtPropertyFrame the frame of OleCreatePropertyFrame. Call on the UI thread, after the
// QApplication exists.
void InstallQtPropertyFrame();

// The frame itself: shows the dialog at (x, y) in the owner's client area and returns S_OK when
// the user has closed it, however it was closed. E_POINTER for null arrays with non-zero counts.
HRESULT ShowQtPropertyFrame(OAHWND owner, int x, int y, LPCWSTR caption, ULONG objectCount,
                            IUnknown** objects, ULONG pageCount, const CLSID* pages);

}  // namespace velmora::ui

#endif  // VELMORA_PLATFORM_UI_QT_PROPERTY_FRAME_H_
