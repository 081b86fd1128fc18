// CaptureGraphBuilder: the capture graph builder (CLSID_CaptureGraphBuilder2), the
// ICaptureGraphBuilder2 of capture_graph_builder2.h over a filter graph's IGraphBuilder.
//
// - A pin's category is what its IKsPropertySet says for AMPROPSETID_Pin /
//   AMPROPERTY_PIN_CATEGORY; a pin without it has no category and matches only when no
//   category is asked for. A pin matches a type when its connection's type (connected) or one
//   of the types it enumerates (unconnected) has that major type or subtype.
// - FindPin also takes a pin as `source`: then that pin is the only candidate. No match:
//   E_FAIL.
// - RenderStream connects with the graph's Connect (so a decoder may come between) and renders
//   with its Render. It fails with E_FAIL when a pin it needs is missing, else with the
//   graph's result. The filters must be in the graph already. `source` may also be an output
//   pin.
// - FindInterface(category, type, filter, iid): without category and type the filter itself,
//   then its pins, then each filter downstream (breadth first: the filter, then its pins);
//   with either, the filter's output pins that match, then the filters downstream of those.
//   E_NOINTERFACE when nothing offers it.
//
// Lifetime: reference counted. The builder holds its graph with a reference (it is often the
// graph's last holder); the graph knows nothing of the builder.
// Thread safety: the count is atomic and the graph pointer guarded by a mutex; building is
// meant for one thread at a time, as the graph's own building calls are.
#ifndef VELMORA_PLATFORM_MEDIA_CAPTURE_GRAPH_BUILDER_H_
#define VELMORA_PLATFORM_MEDIA_CAPTURE_GRAPH_BUILDER_H_

#include <atomic>
#include <mutex>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/media/base_filter.h"
#include "platform/media/capture_graph_builder2.h"
#include "platform/media/graph_builder.h"
#include "platform/media/pin.h"

namespace velmora {

class CaptureGraphBuilder final : public ICaptureGraphBuilder2 {
 public:
  // A new builder without a graph, holding its first reference; null when memory runs out.
  static ComPtr<CaptureGraphBuilder> Create();

  CaptureGraphBuilder(const CaptureGraphBuilder&) = delete;
  CaptureGraphBuilder& operator=(const CaptureGraphBuilder&) = delete;

  // IUnknown: IID_IUnknown and IID_ICaptureGraphBuilder2.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // ICaptureGraphBuilder2 (see above and capture_graph_builder2.h). Null required arguments:
  // E_POINTER.
  HRESULT SetFiltergraph(IGraphBuilder* graph) override;
  HRESULT GetFiltergraph(IGraphBuilder** graph) override;
  HRESULT SetOutputFileName(const GUID* type, LPCWSTR file, IBaseFilter** multiplexer,
                            IFileSinkFilter** sink) override;
  HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, const IID& iid,
                        void** object) override;
  HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                       IBaseFilter* intermediate, IBaseFilter* sink) override;
  HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter,
                        REFERENCE_TIME* start, REFERENCE_TIME* stop, WORD startCookie,
                        WORD stopCookie) override;
  HRESULT AllocCapFile(LPCWSTR file, DWORDLONG size) override;
  HRESULT CopyCaptureFile(LPWSTR oldFile, LPWSTR newFile, int allowEscAbort,
                          IAMCopyCaptureFileProgress* callback) override;
  HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                  BOOL unconnectedOnly, int index, IPin** pin) override;

 private:
  CaptureGraphBuilder() = default;
  ~CaptureGraphBuilder() = default;

  // The attached graph, made first if there is none; null when that fails.
  ComPtr<IGraphBuilder> Graph();

  std::atomic<ULONG> count_{0};
  std::mutex mutex_;
  ComPtr<IGraphBuilder> graph_;  // guarded by mutex_
};

// The category of `pin` from its IKsPropertySet; false when it tells none.
bool PinCategory(IPin* pin, GUID* category);

// The class factory of CLSID_CaptureGraphBuilder2: a new builder's interface `iid` with one
// reference in *object (null on failure). E_POINTER, E_OUTOFMEMORY, E_NOINTERFACE.
HRESULT CreateCaptureGraphBuilder(const IID& iid, void** object);

// Makes CoCreateInstance(CLSID_CaptureGraphBuilder2, ...) create CaptureGraphBuilders. Call it
// once at start-up; calling it again does no harm. S_OK.
HRESULT RegisterCaptureGraphBuilder();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_CAPTURE_GRAPH_BUILDER_H_
