// IFileSourceFilter: a source filter that reads a file. The graph manager's RenderFile creates
// the file source and loads the path through it before adding it to the graph.
//
// Slot order after IUnknown: Load, GetCurFile.
// - Load opens the file and makes one output pin per stream it can deliver. It fails (with
//   VFW_E_NOT_FOUND for a missing file, VFW_E_UNSUPPORTED_STREAM / VFW_E_INVALID_FILE_FORMAT
//   for one that has no stream it can read) and leaves the filter without pins; a second Load
//   is E_UNEXPECTED. The optional media type is not examined.
// - GetCurFile: a task-memory copy of the path, and the type (zeroed) when `mediaType` is not
//   null.
#ifndef VELMORA_PLATFORM_MEDIA_FILE_SOURCE_FILTER_H_
#define VELMORA_PLATFORM_MEDIA_FILE_SOURCE_FILTER_H_

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/media_type.h"
#include "platform/media/wide_string.h"

namespace velmora {

inline constexpr IID IID_IFileSourceFilter = MakeGuid("56A868A6-0AD4-11CE-B03A-0020AF0BA770");

class IFileSourceFilter : public IUnknown {
 public:
  virtual HRESULT Load(LPCWSTR path, const AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT GetCurFile(LPWSTR* path, AM_MEDIA_TYPE* mediaType) = 0;

 protected:
  ~IFileSourceFilter() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_FILE_SOURCE_FILTER_H_
