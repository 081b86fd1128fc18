/*
 * Lists a graph's filters by name for the Filters dialogs and opens one filter's property pages.
 * EnumerateGraphFilters takes filters one at a time from the graph's enumerator and names each one
 * through QueryInfo. It keeps the reference that Next handed out in the entry, so every list must
 * later be passed to ReleaseGraphFilters.
 */
#include "platform/media/graph_filters.h"

#include "platform/com/com_ptr.h"
#include "platform/com/task_memory.h"
#include "platform/media/enum_filters.h"
#include "platform/media/filter_graph.h"
#include "platform/media/property_frame.h"
#include "platform/media/wide_string.h"

namespace velmora {
namespace {

// A filter's name as the list shows it, at most this many bytes with the terminator.
constexpr size_t kMaxNameBytes = 128;

// The filter's information, with the graph reference it carries released at once.
FILTER_INFO QueryInfo(IBaseFilter* filter) {
  FILTER_INFO info = {};
  // A failed query yields an empty name and no graph to release.
  if (FAILED(filter->QueryFilterInfo(&info))) info = {};
  // The graph reference that QueryFilterInfo adds is dropped here, so callers get only the name.
  if (info.pGraph != nullptr) {
    info.pGraph->Release();
    info.pGraph = nullptr;
  }
  return info;
}

}  // namespace

std::vector<GraphFilter> EnumerateGraphFilters(IGraphBuilder* graph) {
  std::vector<GraphFilter> filters;
  if (graph == nullptr) return filters;
  ComPtr<IEnumFilters> enumerator;
  if (FAILED(graph->EnumFilters(enumerator.Put())) || !enumerator) return filters;
  IBaseFilter* filter = nullptr;
  // S_FALSE, an error or a null filter ends the list.
  while (enumerator->Next(1, &filter, nullptr) == S_OK && filter != nullptr) {
    const FILTER_INFO info = QueryInfo(filter);
    char name[kMaxNameBytes];
    WideToUtf8(info.achName, name, sizeof name, '?');
    filters.push_back({name, filter});  // the enumeration's reference goes to the entry
    // Cleared so that a later Next which writes nothing is caught by the null check rather than
    // repeating a pointer that an entry already owns.
    filter = nullptr;
  }
  return filters;
}

void ShowFilterPropertyPages(IBaseFilter* filter, OAHWND owner) {
  if (filter == nullptr) return;
  ComPtr<ISpecifyPropertyPages> specify;
  filter->QueryInterface(IID_ISpecifyPropertyPages, specify.PutVoid());
  if (!specify) return;
  const FILTER_INFO info = QueryInfo(filter);
  CAUUID pages = {};
  const HRESULT result = specify->GetPages(&pages);
  // Released before the modal frame runs, so the interface is not held while the frame is open.
  specify.Reset();
  if (FAILED(result)) return;
  IUnknown* object = filter;
  OleCreatePropertyFrame(owner, 0, 0, info.achName, 1, &object, pages.cElems, pages.pElems, 0, 0,
                         nullptr);
  // The CLSID array from GetPages is task memory and is freed only after the frame closes.
  CoTaskMemFree(pages.pElems);
}

void ReleaseGraphFilters(std::vector<GraphFilter>* filters) {
  for (GraphFilter& entry : *filters) {
    if (entry.filter != nullptr) entry.filter->Release();
  }
  filters->clear();
}

}  // namespace velmora
