/*
 * Implements the capture graph builder over an IGraphBuilder that is either attached with
 * SetFiltergraph or made on first need by Graph(). Pin selection runs through MatchingPins, which
 * turns a filter or a single pin into an ordered candidate list and keeps the entries PinMatches
 * accepts. FindPin indexes that list, RenderStream takes its first entry, and FindInterface starts
 * its search from it. Graph() is the only way building code reaches the graph, so an attachment
 * takes effect only if SetFiltergraph runs before the first RenderStream or GetFiltergraph.
 * Reference counting and a registered class factory hand the object out through COM.
 */
#include "platform/media/capture_graph_builder.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/media/graph_walk.h"
#include "platform/media/ks_property_set.h"
#include "platform/media/media_classes.h"

namespace velmora {
namespace {

// Checks run as direction, connection, category, then type. A null category or type accepts any
// pin. A pin whose category cannot be read fails every category request, so a category-less audio
// pin never matches PIN_CATEGORY_CAPTURE.
bool PinMatches(IPin* pin, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                bool unconnectedOnly) {
  if (!PinHasDirection(pin, direction)) return false;
  if (unconnectedOnly && IsPinConnected(pin)) return false;
  if (category != nullptr) {
    GUID actual = GUID_NULL;
    if (!PinCategory(pin, &actual) || actual != *category) return false;
  }
  return type == nullptr || PinCarriesType(pin, *type);
}

// The pins of `source` (a filter, or a pin standing for itself) that match, in pin order.
std::vector<ComPtr<IPin>> MatchingPins(IUnknown* source, PIN_DIRECTION direction,
                                       const GUID* category, const GUID* type,
                                       bool unconnectedOnly) {
  std::vector<ComPtr<IPin>> candidates;
  // The out-parameter proxies fill the pointers only at the end of each statement.
  ComPtr<IPin> pin;
  // The IID_IPin query decides what source is: a pin becomes the sole candidate, and otherwise
  // source is taken as a filter whose pins are listed in order.
  source->QueryInterface(IID_IPin, pin.PutVoid());
  if (pin) {
    candidates.push_back(std::move(pin));
  } else {
    ComPtr<IBaseFilter> filter;
    source->QueryInterface(IID_IBaseFilter, filter.PutVoid());
    candidates = PinsOf(filter.Get());
  }
  // erase_if keeps the surviving pins in their original order, which FindPin's index and
  // RenderStream's choice of the front entry depend on.
  std::erase_if(candidates, [&](const ComPtr<IPin>& candidate) {
    return !PinMatches(candidate.Get(), direction, category, type, unconnectedOnly);
  });
  return candidates;
}

// A successful QueryInterface that still leaves *result null counts as not offered, so callers
// stop only on a real interface.
bool Offers(IUnknown* object, const IID& iid, void** result) {
  return SUCCEEDED(object->QueryInterface(iid, result)) && *result != nullptr;
}

}  // namespace

// The category is read as a raw GUID. A failed Get, or a byte count other than sizeof(GUID), means
// no category, and *category is written only on success.
bool PinCategory(IPin* pin, GUID* category) {
  if (pin == nullptr) return false;
  ComPtr<IKsPropertySet> properties;
  pin->QueryInterface(IID_IKsPropertySet, properties.PutVoid());
  if (!properties) return false;
  GUID value = GUID_NULL;
  DWORD returned = 0;
  if (FAILED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &value,
                             sizeof value, &returned)) ||
      returned != sizeof value) {
    return false;
  }
  *category = value;
  return true;
}

ComPtr<CaptureGraphBuilder> CaptureGraphBuilder::Create() {
  // nothrow new gives a null ComPtr when allocation fails. count_ starts at 0, so the returned
  // ComPtr's reference is the first.
  return ComPtr<CaptureGraphBuilder>(new (std::nothrow) CaptureGraphBuilder());
}

HRESULT CaptureGraphBuilder::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Both IIDs get the same pointer, since ICaptureGraphBuilder2 is the only base. Any other IID
  // clears *object.
  if (iid == IID_IUnknown || iid == IID_ICaptureGraphBuilder2) {
    *object = static_cast<ICaptureGraphBuilder2*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CaptureGraphBuilder::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG CaptureGraphBuilder::Release() {
  // The decrement uses acq_rel so that writes made by other holders are visible before delete runs
  // at zero; the increment in AddRef needs no ordering.
  const ULONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

// The graph --------------------------------------------------------------------------------

HRESULT CaptureGraphBuilder::SetFiltergraph(IGraphBuilder* graph) {
  if (graph == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  // Attaching happens once. Whether graph_ was set here or made by Graph(), later calls fail with
  // E_UNEXPECTED and the held graph stays.
  if (graph_) return E_UNEXPECTED;
  graph_ = ComPtr<IGraphBuilder>(graph);
  return S_OK;
}

ComPtr<IGraphBuilder> CaptureGraphBuilder::Graph() {
  {
    std::lock_guard lock(mutex_);
    if (graph_) return graph_;
  }
  // The graph is created with mutex_ released. If another thread attaches a graph meanwhile, the
  // recheck below keeps that graph, and the one made here is released when made leaves scope.
  ComPtr<IGraphBuilder> made;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              made.PutVoid()))) {
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  if (!graph_) graph_ = std::move(made);
  return graph_;
}

HRESULT CaptureGraphBuilder::GetFiltergraph(IGraphBuilder** graph) {
  if (graph == nullptr) return E_POINTER;
  *graph = Graph().Detach();
  return *graph != nullptr ? S_OK : E_UNEXPECTED;
}

// Pins and interfaces ----------------------------------------------------------------------

HRESULT CaptureGraphBuilder::FindPin(IUnknown* source, PIN_DIRECTION direction,
                                     const GUID* category, const GUID* type, BOOL unconnectedOnly,
                                     int index, IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = nullptr;
  if (source == nullptr) return E_POINTER;
  // A negative index is rejected before the cast to size_t. For example, index 3 against three
  // matches (0 to 2) gives E_FAIL.
  if (index < 0) return E_FAIL;
  std::vector<ComPtr<IPin>> pins =
      MatchingPins(source, direction, category, type, unconnectedOnly != 0);
  if (static_cast<size_t>(index) >= pins.size()) return E_FAIL;
  *pin = pins[index].Detach();
  return S_OK;
}

HRESULT CaptureGraphBuilder::FindInterface(const GUID* category, const GUID* type,
                                           IBaseFilter* filter, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (filter == nullptr) return E_POINTER;

  // Breadth first from `filter` (or from the pins that match) downstream; each filter once.
  std::vector<ComPtr<IBaseFilter>> queue;
  // queue also serves as the visited list. Entries are never removed, the loop walks them by
  // index, and enqueue skips any filter that SameObject finds already present, so a filter reached
  // by two paths is searched once.
  auto enqueue = [&queue](ComPtr<IBaseFilter> next) {
    if (!next) return;
    const bool known = std::any_of(queue.begin(), queue.end(), [&next](const auto& f) {
      return SameObject(f.Get(), next.Get());
    });
    if (!known) queue.push_back(std::move(next));
  };
  // Without category or type, the search starts at the filter and its pins. With either, the
  // filter itself is skipped: its matching output pins, connected or not, are asked first, and
  // each connected pin seeds the queue with the filter on its far side.
  if (category == nullptr && type == nullptr) {
    enqueue(ComPtr<IBaseFilter>(filter));
  } else {
    for (const ComPtr<IPin>& pin : MatchingPins(filter, PINDIR_OUTPUT, category, type, false)) {
      if (Offers(pin.Get(), iid, object)) return S_OK;
      if (ComPtr<IPin> other = ConnectedPinOf(pin.Get())) enqueue(FilterOfPin(other.Get()));
    }
  }
  for (size_t i = 0; i < queue.size(); ++i) {
    IBaseFilter* current = queue[i].Get();
    // Within one filter the order is the filter, then each of its pins, then its downstream
    // filters are queued. The first hit returns, leaving QueryInterface's reference in *object.
    if (Offers(current, iid, object)) return S_OK;
    for (const ComPtr<IPin>& pin : PinsOf(current)) {
      if (Offers(pin.Get(), iid, object)) return S_OK;
    }
    for (ComPtr<IBaseFilter>& next : DownstreamFiltersOf(current)) enqueue(std::move(next));
  }
  return E_NOINTERFACE;
}

// Building ---------------------------------------------------------------------------------

HRESULT CaptureGraphBuilder::RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                          IBaseFilter* intermediate, IBaseFilter* sink) {
  if (source == nullptr) return E_POINTER;
  ComPtr<IGraphBuilder> graph = Graph();
  if (!graph) return E_UNEXPECTED;
  // Only unconnected outputs are candidates. A repeated call for the same category therefore fails
  // with E_FAIL once its pin is taken.
  std::vector<ComPtr<IPin>> outputs = MatchingPins(source, PINDIR_OUTPUT, category, type, true);
  if (outputs.empty()) return E_FAIL;
  ComPtr<IPin> stream = std::move(outputs.front());

  if (intermediate != nullptr) {
    ComPtr<IPin> input = FirstUnconnectedPin(intermediate, PINDIR_INPUT);
    if (!input) return E_FAIL;
    const HRESULT hr = graph->Connect(stream.Get(), input.Get());
    if (FAILED(hr)) return hr;
    // The intermediate's output may appear only once its input is connected.
    stream = FirstUnconnectedPin(intermediate, PINDIR_OUTPUT);
    if (!stream) return E_FAIL;
  }
  // Without a sink, the graph's Render picks the downstream filters. With a sink, only its first
  // free input is tried, and Connect's HRESULT passes through unchanged.
  if (sink == nullptr) return graph->Render(stream.Get());
  ComPtr<IPin> input = FirstUnconnectedPin(sink, PINDIR_INPUT);
  if (!input) return E_FAIL;
  return graph->Connect(stream.Get(), input.Get());
}

// Not offered ------------------------------------------------------------------------------

HRESULT CaptureGraphBuilder::SetOutputFileName(const GUID*, LPCWSTR, IBaseFilter** multiplexer,
                                               IFileSinkFilter** sink) {
  // The out-pointers are cleared even though nothing is done, so callers never read leftover
  // values.
  if (multiplexer != nullptr) *multiplexer = nullptr;
  if (sink != nullptr) *sink = nullptr;
  return E_NOTIMPL;
}

HRESULT CaptureGraphBuilder::ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*,
                                           REFERENCE_TIME*, WORD, WORD) {
  return E_NOTIMPL;
}

HRESULT CaptureGraphBuilder::AllocCapFile(LPCWSTR, DWORDLONG) { return E_NOTIMPL; }

HRESULT CaptureGraphBuilder::CopyCaptureFile(LPWSTR, LPWSTR, int, IAMCopyCaptureFileProgress*) {
  return E_NOTIMPL;
}

// Registration -----------------------------------------------------------------------------

HRESULT CreateCaptureGraphBuilder(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComPtr<CaptureGraphBuilder> builder = CaptureGraphBuilder::Create();
  if (!builder) return E_OUTOFMEMORY;
  // QueryInterface adds the caller's reference, and the local ComPtr drops Create's reference on
  // return. An unsupported iid therefore destroys the new builder and leaves *object null.
  return builder->QueryInterface(iid, object);
}

HRESULT RegisterCaptureGraphBuilder() {
  return RegisterClassFactory(CLSID_CaptureGraphBuilder2, &CreateCaptureGraphBuilder);
}

}  // namespace velmora
