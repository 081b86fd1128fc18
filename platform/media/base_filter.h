// IBaseFilter: a filter of a filter graph: its pins, its name, the graph it belongs to.
//
// Slot order after IMediaFilter: EnumPins, FindPin, QueryFilterInfo, JoinFilterGraph,
// QueryVendorInfo.
// - EnumPins hands out a new enumerator with one reference for the caller.
// - FindPin finds a pin by its identifier (IPin::QueryId), with a reference added;
//   VFW_E_NOT_FOUND and null when there is none.
// - QueryFilterInfo fills FILTER_INFO: the name, and the graph with a reference added that the
//   caller releases (null when the filter is in no graph).
// - JoinFilterGraph is called by the graph when it adds (graph and name given) or removes
//   (null graph) the filter. A filter never holds a reference on its graph: the graph holds
//   the filter.
// - QueryVendorInfo: a task-memory string, or E_NOTIMPL.
#ifndef VELMORA_PLATFORM_MEDIA_BASE_FILTER_H_
#define VELMORA_PLATFORM_MEDIA_BASE_FILTER_H_

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/media/media_filter.h"
#include "platform/media/wide_string.h"

namespace velmora {

class IEnumPins;
class IFilterGraph;
class IPin;

inline constexpr IID IID_IBaseFilter = MakeGuid("56A86895-0AD4-11CE-B03A-0020AF0BA770");

// Units in the name fields of FILTER_INFO and PIN_INFO, terminator included.
inline constexpr int kMaxFilterName = 128;

struct FILTER_INFO {
  WCHAR achName[kMaxFilterName];
  IFilterGraph* pGraph;  // a reference the receiver releases, or null
};

class IBaseFilter : public IMediaFilter {
 public:
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;
  virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* vendorInfo) = 0;

 protected:
  ~IBaseFilter() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_BASE_FILTER_H_
