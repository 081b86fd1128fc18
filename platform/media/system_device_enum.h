// The system device enumerator (CLSID_SystemDeviceEnum, ICreateDevEnum): lists the entries of
// the device catalog (device_catalog.h) of a category as monikers. A moniker binds to a new
// filter of its entry (the entry's creator) and to a property bag holding the entry's
// "FriendlyName" (VT_BSTR).
//
// Each CreateClassEnumerator asks the catalog afresh, so devices plugged in since the last call
// appear; an enumerator and its monikers keep the entries they were made with.
//
// Thread safety: the enumerator, its monikers and bags count references atomically; one
// IEnumMoniker is used by one thread at a time (its position is not locked).
#ifndef VELMORA_PLATFORM_MEDIA_SYSTEM_DEVICE_ENUM_H_
#define VELMORA_PLATFORM_MEDIA_SYSTEM_DEVICE_ENUM_H_

#include "platform/com/hresult.h"

namespace velmora {

// Registers CLSID_SystemDeviceEnum with the class registry; call once at start-up.
HRESULT RegisterSystemDeviceEnum();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_SYSTEM_DEVICE_ENUM_H_
