// Object creation by class id: CoCreateInstance over a process-wide registry of our classes.
//
// Each module that provides a creatable class (filter graph, sample grabber, memory allocator,
// ...) registers a factory for its CLSID once at start-up, before any thread creates objects
// of it; registration is explicit, as static registrars in a static library would be dropped
// by the linker. Only in-process, non-aggregated objects exist.
//
// Thread safety: every function may be called from any thread. Factories run outside the
// registry's lock, so a factory may itself create objects.
#ifndef VELMORA_PLATFORM_COM_CLASS_REGISTRY_H_
#define VELMORA_PLATFORM_COM_CLASS_REGISTRY_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace velmora {

// Server contexts of CoCreateInstance. Every class of ours is in-process; the context given is
// not examined.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

// Creates a new object of one class and stores its interface `iid` in *object with one
// reference for the caller. On failure stores null and returns the failure (E_NOINTERFACE when
// the class lacks `iid`, E_OUTOFMEMORY, ...). `object` is never null when it is called.
using ClassFactory = HRESULT (*)(const IID& iid, void** object);

// Makes `factory` the creator of `clsid`, replacing an earlier registration. E_POINTER for a
// null factory.
HRESULT RegisterClassFactory(const CLSID& clsid, ClassFactory factory);

// Forgets the factory of `clsid`: S_OK, or S_FALSE when none was registered.
HRESULT RevokeClassFactory(const CLSID& clsid);

// Creates an object of class `clsid` and stores its interface `iid` in *object. E_POINTER for a
// null `object`; otherwise *object is set, to null on failure. An `outer` object
// (aggregation) gives CLASS_E_NOAGGREGATION, an unregistered class REGDB_E_CLASSNOTREG, else
// the factory's result.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** object);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COM_CLASS_REGISTRY_H_
