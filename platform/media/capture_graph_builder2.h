// ICaptureGraphBuilder2: builds capture graphs on top of a filter graph: finds pins by
// direction, category (capture or preview, ks_property_set.h) and major type, connects a
// source's stream to a sink through an optional intermediate filter, and finds an interface
// on a filter, its pins or the filters downstream of it.
//
// Slot order after IUnknown: SetFiltergraph, GetFiltergraph, SetOutputFileName, FindInterface,
// RenderStream, ControlStream, AllocCapFile, CopyCaptureFile, FindPin.
// - `category` and `type` arguments are optional GUID pointers (null: any): a pin category
//   and a major type (MEDIATYPE_Video, MEDIATYPE_Audio).
// - SetFiltergraph attaches the graph the builder works on (with a reference; E_UNEXPECTED
//   when one is attached already). GetFiltergraph hands it out with a reference added; a
//   builder without a graph makes one (CLSID_FilterGraph) when it first needs it.
// - RenderStream(category, type, source, intermediate, sink): the source's first unconnected
//   output pin of that category and type, connected through the intermediate filter (when
//   given) to the sink's first unconnected input, or rendered when there is no sink.
// - FindPin(source, direction, category, type, unconnectedOnly, index, pin): the index-th pin
//   (from 0) of the filter that matches, with a reference added.
// - Writing capture files (SetOutputFileName, AllocCapFile, CopyCaptureFile) and stream
//   control are not offered: E_NOTIMPL.
#ifndef VELMORA_PLATFORM_MEDIA_CAPTURE_GRAPH_BUILDER2_H_
#define VELMORA_PLATFORM_MEDIA_CAPTURE_GRAPH_BUILDER2_H_

#include <cstdint>

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/base_filter.h"
#include "platform/media/graph_builder.h"
#include "platform/media/pin.h"
#include "platform/media/reference_time.h"
#include "platform/media/wide_string.h"

namespace velmora {

class IFileSinkFilter;
class IAMCopyCaptureFileProgress;

inline constexpr IID IID_ICaptureGraphBuilder2 = MakeGuid("93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D");

using DWORDLONG = uint64_t;

class ICaptureGraphBuilder2 : public IUnknown {
 public:
  virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
  virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
  virtual HRESULT SetOutputFileName(const GUID* type, LPCWSTR file, IBaseFilter** multiplexer,
                                    IFileSinkFilter** sink) = 0;
  virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter,
                                const IID& iid, void** object) = 0;
  virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                               IBaseFilter* intermediate, IBaseFilter* sink) = 0;
  virtual HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter,
                                REFERENCE_TIME* start, REFERENCE_TIME* stop, WORD startCookie,
                                WORD stopCookie) = 0;
  virtual HRESULT AllocCapFile(LPCWSTR file, DWORDLONG size) = 0;
  virtual HRESULT CopyCaptureFile(LPWSTR oldFile, LPWSTR newFile, int allowEscAbort,
                                  IAMCopyCaptureFileProgress* callback) = 0;
  virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category,
                          const GUID* type, BOOL unconnectedOnly, int index, IPin** pin) = 0;

 protected:
  ~ICaptureGraphBuilder2() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_CAPTURE_GRAPH_BUILDER2_H_
