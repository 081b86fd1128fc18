// MediaTypeEnumerator: the IEnumMediaTypes of an OutputPin, over the pin's one media type.
//
// Lifetime: reference counted. Every reference on the enumerator holds one reference on its
// pin (AddRef and Release add or drop one on the pin as well), so the pin, its filter and the
// filter's media type record live as long as the enumerator. Create hands out the first
// reference.
//
// Thread safety: the count is atomic; the done mark is used by one thread at a time, as every
// enumerator is.
#ifndef VELMORA_CLIENT_PLAYBACK_MEDIA_TYPE_ENUMERATOR_H_
#define VELMORA_CLIENT_PLAYBACK_MEDIA_TYPE_ENUMERATOR_H_

#include <atomic>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/hresult.h"
#include "platform/media/enum_media_types.h"
#include "platform/media/media_type.h"
#include "platform/media/pin.h"

namespace velmora::client {

class MediaTypeEnumerator final : public IEnumMediaTypes {
 public:
  // A new enumerator of `pin`'s type `mediaType` (the pin's record, which the pin keeps alive),
  // not done unless `done`, holding its first reference. Null when memory runs out or an
  // argument is null.
  static ComPtr<MediaTypeEnumerator> Create(IPin* pin, const AM_MEDIA_TYPE* mediaType,
                                            bool done = false);

  MediaTypeEnumerator(const MediaTypeEnumerator&) = delete;
  MediaTypeEnumerator& operator=(const MediaTypeEnumerator&) = delete;

  // IUnknown: IID_IUnknown and IID_IEnumMediaTypes.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IEnumMediaTypes. Next: E_POINTER without an output array; E_INVALIDARG for a count of 0,
  // or above 1 without `fetched`. Once per Reset it hands out a task-memory copy of the type
  // with its own format block (null when it has none), to be freed with DeleteMediaType;
  // E_OUTOFMEMORY. Skip(1) passes over the type (S_FALSE when it was passed already), any
  // larger count ends the enumeration with S_FALSE, 0 does nothing. Clone: E_POINTER,
  // E_OUTOFMEMORY.
  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumMediaTypes** copy) override;

 private:
  MediaTypeEnumerator(IPin* pin, const AM_MEDIA_TYPE* mediaType, bool done);
  ~MediaTypeEnumerator() = default;

  std::atomic<LONG> count_{0};
  IPin* const pin_;                       // counted through the enumerator's own references
  const AM_MEDIA_TYPE* const mediaType_;  // the pin's record, not owned
  bool done_;                             // the type was handed out or skipped
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_PLAYBACK_MEDIA_TYPE_ENUMERATOR_H_
