#include "server/capture/filter_list.h"

#include <algorithm>
#include <cctype>

#include "platform/com/com_ptr.h"
#include "platform/com/task_memory.h"
#include "platform/media/enum_filters.h"
#include "platform/media/filter_graph.h"
#include "platform/media/property_frame.h"
#include "platform/media/wide_string.h"

namespace velmora::server {
namespace {

// A filter's name in the program's text, at most this many bytes with the terminator.
constexpr size_t kMaxNameBytes = 128;

// The filter's name; the graph reference the information carries is released.
FILTER_INFO QueryInfo(IBaseFilter* filter) {
  FILTER_INFO info = {};
  if (FAILED(filter->QueryFilterInfo(&info))) info = {};
  if (info.pGraph != nullptr) {
    info.pGraph->Release();
    info.pGraph = nullptr;
  }
  return info;
}

}  // namespace

std::vector<FilterItem> ListGraphFilters(IGraphBuilder* graph) {
  std::vector<FilterItem> items;
  if (graph == nullptr) return items;
  ComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(filters.Put())) || !filters) return items;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK && filter != nullptr) {
    const FILTER_INFO info = QueryInfo(filter);
    char name[kMaxNameBytes];
    WideToUtf8(info.achName, name, sizeof name, '?');
    items.push_back({name, filter});  // the enumeration's reference goes to the item
    filter = nullptr;
  }
  std::stable_sort(items.begin(), items.end(), [](const FilterItem& a, const FilterItem& b) {
    return std::lexicographical_compare(
        a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
  });
  return items;
}

void ShowFilterProperties(IBaseFilter* filter, OAHWND owner) {
  if (filter == nullptr) return;
  ComPtr<ISpecifyPropertyPages> specify;
  filter->QueryInterface(IID_ISpecifyPropertyPages, specify.PutVoid());
  if (!specify) return;
  const FILTER_INFO info = QueryInfo(filter);
  CAUUID pages = {};
  const HRESULT result = specify->GetPages(&pages);
  specify.Reset();
  if (FAILED(result)) return;
  IUnknown* object = filter;
  OleCreatePropertyFrame(owner, 0, 0, info.achName, 1, &object, pages.cElems, pages.pElems, 0, 0,
                         nullptr);
  CoTaskMemFree(pages.pElems);
}

void ReleaseFilterItems(std::vector<FilterItem>* items) {
  for (FilterItem& item : *items) {
    if (item.filter != nullptr) item.filter->Release();
  }
  items->clear();
}

}  // namespace velmora::server
