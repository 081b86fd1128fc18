#include "platform/com/class_registry.h"

#include <mutex>
#include <vector>

namespace velmora {
namespace {

struct Registration {
  CLSID clsid;
  ClassFactory factory;
};

// A handful of classes: a vector searched in order is all it takes.
struct Registry {
  std::mutex mutex;
  std::vector<Registration> classes;  // guarded by mutex
};

// Built on first use, so that registration from any start-up code finds it ready; never
// destroyed, so that objects created late in process exit still find it.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

HRESULT RegisterClassFactory(const CLSID& clsid, ClassFactory factory) {
  if (factory == nullptr) return E_POINTER;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  for (Registration& entry : registry.classes) {
    if (entry.clsid == clsid) {
      entry.factory = factory;
      return S_OK;
    }
  }
  registry.classes.push_back({clsid, factory});
  return S_OK;
}

HRESULT RevokeClassFactory(const CLSID& clsid) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  for (auto it = registry.classes.begin(); it != registry.classes.end(); ++it) {
    if (it->clsid == clsid) {
      registry.classes.erase(it);
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** object) {
  (void)context;
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  ClassFactory factory = nullptr;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    for (const Registration& entry : registry.classes) {
      if (entry.clsid == clsid) factory = entry.factory;
    }
  }
  if (factory == nullptr) return REGDB_E_CLASSNOTREG;
  HRESULT hr = factory(iid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

}  // namespace velmora
