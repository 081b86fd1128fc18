// PinListEnumerator: an IEnumPins over a fixed list of pins, as FilterBase hands it out.
//
// The enumerator holds one reference on every pin of its list for its whole life; with pins
// that count on their filter (PinBase) that keeps the filter alive too. The list is taken when
// the enumerator is made: pins a filter adds later are not seen, which is what the platform's
// enumerators promise at best.
//
// Thread safety: the count is atomic; the position is used by one thread at a time, as every
// enumerator is.
#ifndef VELMORA_PLATFORM_MEDIA_PIN_LIST_ENUMERATOR_H_
#define VELMORA_PLATFORM_MEDIA_PIN_LIST_ENUMERATOR_H_

#include <atomic>
#include <cstddef>
#include <vector>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/hresult.h"
#include "platform/media/enum_pins.h"
#include "platform/media/pin.h"

namespace velmora {

class PinListEnumerator final : public IEnumPins {
 public:
  // A new enumerator over `pins` with `position` of them already handed out, holding its first
  // reference. Null when memory runs out.
  static ComPtr<PinListEnumerator> Create(std::vector<ComPtr<IPin>> pins, size_t position = 0);

  PinListEnumerator(const PinListEnumerator&) = delete;
  PinListEnumerator& operator=(const PinListEnumerator&) = delete;

  // IUnknown: IID_IUnknown and IID_IEnumPins.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IEnumPins (enum_pins.h). Next: E_POINTER without an output array, E_INVALIDARG for a
  // count above 1 without `fetched`. Clone: E_POINTER, E_OUTOFMEMORY.
  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumPins** copy) override;

 private:
  PinListEnumerator(std::vector<ComPtr<IPin>> pins, size_t position);
  ~PinListEnumerator() = default;

  std::atomic<ULONG> count_{0};
  const std::vector<ComPtr<IPin>> pins_;
  size_t position_;  // pins handed out or skipped so far
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_PIN_LIST_ENUMERATOR_H_
