// FilterListEnumerator: an IEnumFilters over a fixed list of filters, as the filter graph
// manager hands it out (IFilterGraph::EnumFilters).
//
// The list is a snapshot taken when the enumerator is made, in the graph's order of addition;
// filters added or removed later are not seen. The enumerator holds one reference on every
// filter of its list for its whole life, so a filter removed from the graph meanwhile stays
// valid for the caller.
//
// Thread safety: the count is atomic; the position is used by one thread at a time, as every
// enumerator is.
#ifndef VELMORA_PLATFORM_MEDIA_FILTER_LIST_ENUMERATOR_H_
#define VELMORA_PLATFORM_MEDIA_FILTER_LIST_ENUMERATOR_H_

#include <atomic>
#include <cstddef>
#include <vector>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/hresult.h"
#include "platform/media/base_filter.h"
#include "platform/media/enum_filters.h"

namespace velmora {

class FilterListEnumerator final : public IEnumFilters {
 public:
  // A new enumerator over `filters` with `position` of them already handed out, holding its
  // first reference. Null when memory runs out.
  static ComPtr<FilterListEnumerator> Create(std::vector<ComPtr<IBaseFilter>> filters,
                                             size_t position = 0);

  FilterListEnumerator(const FilterListEnumerator&) = delete;
  FilterListEnumerator& operator=(const FilterListEnumerator&) = delete;

  // IUnknown: IID_IUnknown and IID_IEnumFilters.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IEnumFilters (enum_filters.h). Next: E_POINTER without an output array, E_INVALIDARG for a
  // count above 1 without `fetched`. Clone: E_POINTER, E_OUTOFMEMORY.
  HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumFilters** copy) override;

 private:
  FilterListEnumerator(std::vector<ComPtr<IBaseFilter>> filters, size_t position);
  ~FilterListEnumerator() = default;

  std::atomic<ULONG> count_{0};
  const std::vector<ComPtr<IBaseFilter>> filters_;
  size_t position_;  // filters handed out or skipped so far
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_FILTER_LIST_ENUMERATOR_H_
