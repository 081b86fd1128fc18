// IPersist: the root of the filter interfaces; tells the class of an object that can be saved.
//
// Slot order after IUnknown: GetClassID. A filter without a class id (the client's source
// filter) answers E_FAIL.
#ifndef VELMORA_PLATFORM_MEDIA_PERSIST_H_
#define VELMORA_PLATFORM_MEDIA_PERSIST_H_

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace velmora {

inline constexpr IID IID_IPersist = MakeGuid("0000010C-0000-0000-C000-000000000046");

class IPersist : public IUnknown {
 public:
  virtual HRESULT GetClassID(CLSID* classId) = 0;

 protected:
  ~IPersist() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_PERSIST_H_
