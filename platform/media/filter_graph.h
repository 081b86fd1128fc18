// IFilterGraph: a graph of filters, the base of the graph builder interface. Filters learn of
// their graph through IBaseFilter::JoinFilterGraph and keep it without a reference.
//
// Slot order after IUnknown: AddFilter, RemoveFilter, EnumFilters, FindFilterByName,
// ConnectDirect, Reconnect, Disconnect, SetDefaultSyncSource.
// - AddFilter holds the filter with a reference and calls its JoinFilterGraph with the graph
//   and the name; RemoveFilter undoes both.
// - ConnectDirect connects two pins with no filter added between them (the optional type is
//   the only one tried). Disconnect breaks one pin's side of a connection.
#ifndef VELMORA_PLATFORM_MEDIA_FILTER_GRAPH_H_
#define VELMORA_PLATFORM_MEDIA_FILTER_GRAPH_H_

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/media_type.h"
#include "platform/media/wide_string.h"

namespace velmora {

class IBaseFilter;
class IEnumFilters;
class IPin;

inline constexpr IID IID_IFilterGraph = MakeGuid("56A8689F-0AD4-11CE-B03A-0020AF0BA770");

class IFilterGraph : public IUnknown {
 public:
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  virtual HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;

 protected:
  ~IFilterGraph() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_FILTER_GRAPH_H_
