// MediaTypeListEnumerator: an IEnumMediaTypes over a list of media types that it owns, as
// PinBase hands it out for a pin's preferred types.
//
// The enumerator keeps deep copies of the types it was given, so it needs no reference on the
// pin and stays valid when the pin's types change. Each type Next hands out is a further copy
// in task memory that the caller frees with DeleteMediaType.
//
// Thread safety: the count is atomic; the position is used by one thread at a time, as every
// enumerator is.
#ifndef VELMORA_PLATFORM_MEDIA_MEDIA_TYPE_LIST_ENUMERATOR_H_
#define VELMORA_PLATFORM_MEDIA_MEDIA_TYPE_LIST_ENUMERATOR_H_

#include <atomic>
#include <cstddef>
#include <vector>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/hresult.h"
#include "platform/media/enum_media_types.h"
#include "platform/media/media_type.h"

namespace velmora {

class MediaTypeListEnumerator final : public IEnumMediaTypes {
 public:
  // A new enumerator over copies of `types` (which stay the caller's), with `position` of them
  // already handed out, holding its first reference. Null when memory runs out or a type
  // cannot be copied.
  static ComPtr<MediaTypeListEnumerator> Create(const std::vector<const AM_MEDIA_TYPE*>& types,
                                                size_t position = 0);

  MediaTypeListEnumerator(const MediaTypeListEnumerator&) = delete;
  MediaTypeListEnumerator& operator=(const MediaTypeListEnumerator&) = delete;

  // IUnknown: IID_IUnknown and IID_IEnumMediaTypes.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IEnumMediaTypes (enum_media_types.h). Next: E_POINTER without an output array,
  // E_INVALIDARG for a count above 1 without `fetched`, E_OUTOFMEMORY when a copy fails (the
  // types already copied stay handed out and counted). Clone: E_POINTER, E_OUTOFMEMORY.
  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumMediaTypes** copy) override;

 private:
  MediaTypeListEnumerator() = default;
  ~MediaTypeListEnumerator();

  std::atomic<ULONG> count_{0};
  std::vector<AM_MEDIA_TYPE> types_;  // owned deep copies
  size_t position_ = 0;               // types handed out or skipped so far
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_MEDIA_TYPE_LIST_ENUMERATOR_H_
