/*
 * Keeps a registry of device providers, one list per category GUID, in a map behind one mutex.
 * RegisterDeviceProvider appends to a category's list. ListDevices copies that list under the
 * lock, then calls each provider outside it and concatenates their entries.
 */
#include "platform/media/device_catalog.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace velmora {
namespace {

// The map only needs some strict weak ordering on GUIDs, so raw byte order is enough.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
  }
};

std::mutex catalogMutex;
std::map<GUID, std::vector<DeviceProvider>, GuidLess>& Providers() {
  static std::map<GUID, std::vector<DeviceProvider>, GuidLess> providers;  // catalogMutex
  return providers;
}

}  // namespace

void RegisterDeviceProvider(const CLSID& category, DeviceProvider provider) {
  std::lock_guard lock(catalogMutex);
  Providers()[category].push_back(std::move(provider));
}

std::vector<DeviceEntry> ListDevices(const CLSID& category) {
  std::vector<DeviceProvider> providers;
  {
    std::lock_guard lock(catalogMutex);
    auto found = Providers().find(category);
    // The providers run after the lock is released, so a provider may register providers without
    // deadlocking on the non-recursive mutex.
    if (found != Providers().end()) providers = found->second;
  }
  std::vector<DeviceEntry> entries;
  for (const DeviceProvider& provider : providers) {
    for (DeviceEntry& entry : provider()) entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace velmora
