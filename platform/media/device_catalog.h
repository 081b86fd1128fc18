// DeviceCatalog: what the system device enumerator lists, per category, gathered from the
// modules that know the devices (capture devices from GStreamer's device monitor, compressors
// from its encoder factories). Each module registers a provider for its categories at start-up;
// the enumerator asks the providers each time a category is enumerated, so devices plugged in
// meanwhile appear.
//
// Threads: providers are registered before enumerators are used (start-up); ListDevices may be
// called from any thread.
#ifndef VELMORA_PLATFORM_MEDIA_DEVICE_CATALOG_H_
#define VELMORA_PLATFORM_MEDIA_DEVICE_CATALOG_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/media/base_filter.h"

namespace velmora {

// The four categories the server lists, with the platform's published values.
inline constexpr CLSID CLSID_VideoInputDeviceCategory =
    MakeGuid("860BB310-5D01-11D0-BD3B-00A0C911CE86");
inline constexpr CLSID CLSID_AudioInputDeviceCategory =
    MakeGuid("33D9A762-90C8-11D0-BD43-00A0C911CE86");
inline constexpr CLSID CLSID_VideoCompressorCategory =
    MakeGuid("33D9A760-90C8-11D0-BD43-00A0C911CE86");
inline constexpr CLSID CLSID_AudioCompressorCategory =
    MakeGuid("33D9A761-90C8-11D0-BD43-00A0C911CE86");

// One device or compressor: the name a user picks it by (unique within its category), and how
// to make its filter (a new filter with one reference in *filter, or a failure and null).
struct DeviceEntry {
  std::string friendlyName;
  std::function<HRESULT(IBaseFilter** filter)> create;
};

using DeviceProvider = std::function<std::vector<DeviceEntry>()>;

// Adds `provider` to the providers of `category`; its entries follow those of earlier ones.
void RegisterDeviceProvider(const CLSID& category, DeviceProvider provider);

// The entries of every provider of `category`, in registration order; empty when none.
std::vector<DeviceEntry> ListDevices(const CLSID& category);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_DEVICE_CATALOG_H_
