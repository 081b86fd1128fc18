/*
 * Fills the settings dialog's four lists from the system device enumerator. For each category it
 * opens a class enumerator, binds a filter from each moniker and reads the friendly name from the
 * moniker's property bag. Every listed item owns one filter reference, which ReleaseSourceLists
 * hands back.
 */
#include "server/capture/source_lists.h"

#include "platform/com/class_registry.h"
#include "platform/com/com_ptr.h"
#include "platform/com/variant.h"
#include "platform/media/device_catalog.h"
#include "platform/media/device_enumeration.h"
#include "platform/media/wide_string.h"

namespace velmora::server {
namespace {

// A friendly name converted to the program's text, at most this many bytes with the terminator.
constexpr size_t kMaxNameBytes = 1000;

void FillList(ICreateDevEnum* devices, const CLSID& category, std::vector<SourceItem>* list) {
  ComPtr<IEnumMoniker> monikers;
  // Any result other than S_OK, such as the one for an empty category, leaves the list as it was.
  if (devices->CreateClassEnumerator(category, monikers.Put(), 0) != S_OK || !monikers) return;
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
    IBaseFilter* filter = nullptr;
    moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    // A moniker whose filter cannot be bound is skipped, and the rest of the category is still
    // listed.
    if (filter == nullptr) continue;
    SourceItem item;
    item.filter = filter;
    ComPtr<IPropertyBag> bag;
    moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid());
    // Without a property bag or a readable string name, the item is listed with an empty name.
    if (bag) {
      VARIANT name;
      VariantInit(&name);
      if (SUCCEEDED(bag->Read(u"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR &&
          name.bstrVal != nullptr) {
        char text[kMaxNameBytes];
        WideToUtf8(name.bstrVal, text, sizeof text, '?');
        item.name = text;
      }
      // Frees whatever the bag returned, whether or not it was used.
      VariantClear(&name);
    }
    list->push_back(std::move(item));
  }
}

void ReleaseList(std::vector<SourceItem>* list) {
  for (SourceItem& item : *list) {
    if (item.filter != nullptr) item.filter->Release();
  }
  list->clear();
}

}  // namespace

void EnumerateSources(SourceLists* lists) {
  ComPtr<ICreateDevEnum> devices;
  CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum,
                   devices.PutVoid());
  // Without the enumerator every list is left as it was; this function appends to the lists and
  // never clears them.
  if (!devices) return;
  FillList(devices.Get(), CLSID_VideoInputDeviceCategory, &lists->videoDevices);
  FillList(devices.Get(), CLSID_AudioInputDeviceCategory, &lists->audioDevices);
  FillList(devices.Get(), CLSID_VideoCompressorCategory, &lists->videoCompressors);
  FillList(devices.Get(), CLSID_AudioCompressorCategory, &lists->audioCompressors);
}

void ReleaseSourceLists(SourceLists* lists) {
  ReleaseList(&lists->videoDevices);
  ReleaseList(&lists->audioDevices);
  ReleaseList(&lists->videoCompressors);
  ReleaseList(&lists->audioCompressors);
}

}  // namespace velmora::server
