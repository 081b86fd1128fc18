// IUnknown: the root of every interface of the object model.
//
// An object counts the references held on it; AddRef adds one and Release drops one and frees
// the object when none is left. Both return the new count, which is only a hint for debugging.
// QueryInterface hands out the object's face for an interface id with one reference added
// (S_OK), or stores null and returns E_NOINTERFACE; a null output gives E_POINTER.
//
// Objects are destroyed by their own Release, never by `delete` through an interface, so the
// destructor here is protected and not virtual: like the platform's, an interface is nothing
// but its table of operations, in the platform's slot order.
#ifndef VELMORA_PLATFORM_COM_UNKNOWN_H_
#define VELMORA_PLATFORM_COM_UNKNOWN_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace velmora {

inline constexpr IID IID_IUnknown = MakeGuid("00000000-0000-0000-C000-000000000046");

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COM_UNKNOWN_H_
