// IGraphBuilder: the filter graph manager's building face. Beyond IFilterGraph it connects two
// pins through whatever filters are needed, renders a pin (builds everything downstream of it)
// and renders a whole file.
//
// Slot order after IFilterGraph: Connect, Render, RenderFile, AddSourceFilter, SetLogFile,
// Abort, ShouldOperationContinue.
// - Connect(output, input): directly first; when the two pins cannot connect, through a decoder
//   or converter added to the graph for the purpose (removed again when that fails too).
//   VFW_E_CANNOT_CONNECT when no way was found.
// - Render(output): the input pins of filters already in the graph first, then a new renderer
//   for the pin's major type; when the pin connected to an intermediate filter, that filter's
//   output pins are rendered in turn. VFW_E_CANNOT_RENDER when nothing could take the pin.
// - RenderFile(path, playList): adds a source filter for the file and renders each of its
//   output pins. S_OK when every stream was rendered, VFW_S_PARTIAL_RENDER when some were,
//   VFW_E_CANNOT_RENDER when none; a file that cannot be opened or read fails with the source's
//   result. `playList` must be null.
// - AddSourceFilter(path, name, filter): adds a source filter for the file without rendering.
#ifndef VELMORA_PLATFORM_MEDIA_GRAPH_BUILDER_H_
#define VELMORA_PLATFORM_MEDIA_GRAPH_BUILDER_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/media/filter_graph.h"
#include "platform/media/wide_string.h"

namespace velmora {

inline constexpr IID IID_IGraphBuilder = MakeGuid("56A868A9-0AD4-11CE-B03A-0020AF0BA770");

// A log file handle for SetLogFile; logging is not offered.
using DWORD_PTR_LOG = uintptr_t;

class IGraphBuilder : public IFilterGraph {
 public:
  virtual HRESULT Connect(IPin* output, IPin* input) = 0;
  virtual HRESULT Render(IPin* output) = 0;
  virtual HRESULT RenderFile(LPCWSTR path, LPCWSTR playList) = 0;
  virtual HRESULT AddSourceFilter(LPCWSTR path, LPCWSTR name, IBaseFilter** filter) = 0;
  virtual HRESULT SetLogFile(DWORD_PTR_LOG file) = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT ShouldOperationContinue() = 0;

 protected:
  ~IGraphBuilder() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GRAPH_BUILDER_H_
