// Per-thread start and end of the object model. Our object model needs no per-thread state,
// so both do nothing; they exist so that code keeps the platform's call pairs (each thread that
// uses objects calls CoInitialize first and CoUninitialize last).
#ifndef VELMORA_PLATFORM_COM_INITIALIZE_H_
#define VELMORA_PLATFORM_COM_INITIALIZE_H_

#include "platform/com/hresult.h"

namespace velmora {

// Always S_OK. `reserved` is ignored (the platform requires null).
inline HRESULT CoInitialize(void* reserved) {
  (void)reserved;
  return S_OK;
}

inline void CoUninitialize() {}

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COM_INITIALIZE_H_
