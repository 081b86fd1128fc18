/*
 * Implements the system device enumerator. CreateClassEnumerator takes a snapshot of the devices
 * listed for a category and returns an enumerator of monikers over it. The snapshot is a shared,
 * immutable vector, so the enumerator, its clones and every moniker they produce keep it alive and
 * see the same entries even if the device list changes later. A moniker binds either to a newly
 * created filter for its entry or to a new property bag holding the entry's friendly name. All
 * four classes share the Counted reference count and delete themselves on their last Release.
 */
#include "platform/media/system_device_enum.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/com_ptr.h"
#include "platform/com/task_memory.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/media/base_filter.h"
#include "platform/media/device_catalog.h"
#include "platform/media/device_enumeration.h"
#include "platform/media/wide_string.h"

namespace velmora {
namespace {

using Entries = std::shared_ptr<const std::vector<DeviceEntry>>;

// Converts UTF-8 to UTF-16, then shrinks the buffer to the unit count that Utf8ToWide returns.
std::u16string Wide(const std::string& text) {
  // UTF-16 never needs more units than UTF-8 has bytes.
  std::u16string result(text.size() + 1, u'\0');
  result.resize(Utf8ToWide(text, result.data(), result.size()));
  return result;
}

// The comparison is exact and case-sensitive, and reads a up to its terminating null.
bool SameText(LPCOLESTR a, const std::u16string& b) { return std::u16string_view(a) == b; }

// The reference count shared by the objects below.
class Counted {
 protected:
  // fetch_add returns the earlier value, so adding one gives the new count that AddRef must
  // report; taking a reference needs no ordering, so relaxed is enough.
  ULONG AddRefImpl() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  template <class Self>
  ULONG ReleaseImpl(Self* self) {
    // acq_rel makes every thread's earlier writes to the object visible to the thread that deletes
    // it. Self is the concrete class, so delete runs its private destructor without a virtual one;
    // this is why each class befriends Counted.
    const ULONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete self;
    return count;
  }

 private:
  std::atomic<ULONG> count_{0};
};

// The property bag of one device: what the moniker knows about it, and whatever a caller
// writes for the bag's life.
class DevicePropertyBag final : public IPropertyBag, private Counted {
 public:
  // Returns null when the allocation, the BSTR or the write fails. Write copies the value, so the
  // local VARIANT is cleared on every path.
  static ComPtr<DevicePropertyBag> Create(const std::string& friendlyName) {
    ComPtr<DevicePropertyBag> bag(new (std::nothrow) DevicePropertyBag());
    if (!bag) return bag;
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    const std::u16string wide = Wide(friendlyName);
    name.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (name.bstrVal == nullptr || FAILED(bag->Write(u"FriendlyName", &name))) bag = nullptr;
    VariantClear(&name);
    return bag;
  }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPropertyBag) {
      *object = static_cast<IPropertyBag*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(this); }

  // Names must match exactly. The caller leaves vt as VT_EMPTY to accept any type, or presets it
  // to demand one. For example, reading FriendlyName with VT_I4 gives DISP_E_TYPEMISMATCH, while
  // VT_BSTR or VT_EMPTY gives a copy of the string. An unknown name gives E_INVALIDARG.
  HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) override {
    (void)errorLog;
    if (name == nullptr || value == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    for (const Property& property : properties_) {
      if (!SameText(name, property.name)) continue;
      if (value->vt != VT_EMPTY && value->vt != property.value.vt) return DISP_E_TYPEMISMATCH;
      // The caller's VARIANT holds nothing yet (it is empty or merely typed), so it is
      // overwritten rather than cleared.
      VariantInit(value);
      return VariantCopy(value, &property.value);
    }
    return E_INVALIDARG;
  }

  HRESULT Write(LPCOLESTR name, VARIANT* value) override {
    if (name == nullptr || value == nullptr) return E_POINTER;
    try {
      // The copy is made before the lock is taken, so the mutex is not held while allocating.
      Property added;
      added.name = name;
      VariantInit(&added.value);
      const HRESULT hr = VariantCopy(&added.value, value);
      if (FAILED(hr)) return hr;
      std::lock_guard lock(mutex_);
      for (Property& property : properties_) {
        if (property.name == added.name) {
          // The swap leaves the old value in added. The lock is declared after added, so it is
          // released first, and added's destructor then clears the old value.
          std::swap(property.value, added.value);
          return S_OK;
        }
      }
      // If push_back throws, added still clears its copy before E_OUTOFMEMORY is returned.
      properties_.push_back(std::move(added));
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  // Owns its VARIANT: cleared when the property goes.
  struct Property {
    Property() { VariantInit(&value); }
    // Takes over the VARIANT's contents and empties the source, so only one destructor clears
    // them. Being noexcept lets vector move elements when it grows. Move assignment is deleted,
    // which is why Write swaps values instead of assigning a Property.
    Property(Property&& other) noexcept : name(std::move(other.name)), value(other.value) {
      VariantInit(&other.value);
    }
    Property& operator=(Property&&) = delete;
    ~Property() { VariantClear(&value); }
    std::u16string name;
    VARIANT value;
  };

  DevicePropertyBag() = default;
  ~DevicePropertyBag() = default;
  friend class Counted;

  std::mutex mutex_;
  std::vector<Property> properties_;  // guarded by mutex_
};

// One entry of a category: binds to a new filter of it and to its property bag.
class DeviceMoniker final : public IMoniker, private Counted {
 public:
  // The moniker shares the snapshot, so it stays usable after its enumerator is released. The
  // index must be below entries->size().
  static ComPtr<DeviceMoniker> Create(Entries entries, size_t index, const CLSID& category) {
    return ComPtr<DeviceMoniker>(new (std::nothrow)
                                     DeviceMoniker(std::move(entries), index, category));
  }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMoniker) {
      *object = static_cast<IMoniker*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(this); }

  // Each call creates a new filter through the entry's create function and returns the requested
  // interface of it. An entry without a create function gives E_FAIL, as does one that reports
  // success but yields no filter.
  HRESULT BindToObject(IBindCtx* context, IMoniker* left, const IID& iid, void** object) override {
    (void)context;
    (void)left;
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    const DeviceEntry& entry = (*entries_)[index_];
    if (!entry.create) return E_FAIL;
    ComPtr<IBaseFilter> filter;
    HRESULT hr = E_FAIL;
    try {
      hr = entry.create(filter.Put());
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) return hr;
    if (!filter) return E_FAIL;
    return filter->QueryInterface(iid, object);
  }

  // Each call builds a new bag, so values written into one bag are not seen by a later bind.
  HRESULT BindToStorage(IBindCtx* context, IMoniker* left, const IID& iid, void** object) override {
    (void)context;
    (void)left;
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IPropertyBag && iid != IID_IUnknown) return E_NOINTERFACE;
    ComPtr<DevicePropertyBag> bag = DevicePropertyBag::Create((*entries_)[index_].friendlyName);
    if (!bag) return E_OUTOFMEMORY;
    return bag->QueryInterface(iid, object);
  }

  HRESULT GetDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR* name) override {
    (void)context;
    (void)left;
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    try {
      // Builds "@device:", then the category as GuidToString formats it, then a colon and the
      // friendly name. The string is returned in task memory, which the caller frees.
      const std::u16string text =
          Wide("@device:" + GuidToString(category_) + ":" + (*entries_)[index_].friendlyName);
      auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
      if (copy == nullptr) return E_OUTOFMEMORY;
      std::copy(text.begin(), text.end(), copy);
      copy[text.size()] = 0;
      *name = copy;
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  DeviceMoniker(Entries entries, size_t index, const CLSID& category)
      : entries_(std::move(entries)), index_(index), category_(category) {}
  ~DeviceMoniker() = default;
  friend class Counted;

  const Entries entries_;
  const size_t index_;
  const CLSID category_;
};

// The entries of one category as they were when it was made.
class DeviceMonikerEnumerator final : public IEnumMoniker, private Counted {
 public:
  static ComPtr<DeviceMonikerEnumerator> Create(Entries entries, const CLSID& category,
                                                size_t position) {
    return ComPtr<DeviceMonikerEnumerator>(
        new (std::nothrow) DeviceMonikerEnumerator(std::move(entries), category, position));
  }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IEnumMoniker) {
      *object = static_cast<IEnumMoniker*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(this); }

  // Example: with three entries at position 1, Next(5, ...) stores two monikers, moves the
  // position to 3, sets fetched to 2 and returns S_FALSE. Without a fetched pointer, only one
  // moniker may be requested.
  HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    if (monikers == nullptr) return E_POINTER;
    if (fetched == nullptr && count != 1) return E_INVALIDARG;
    ULONG stored = 0;
    while (stored < count && position_ < entries_->size()) {
      ComPtr<DeviceMoniker> moniker = DeviceMoniker::Create(entries_, position_, category_);
      // When allocation fails, the monikers already stored are released and the position is
      // rewound by their number, so the call leaves nothing changed.
      if (!moniker) {
        for (ULONG i = 0; i < stored; ++i) {
          monikers[i]->Release();
          monikers[i] = nullptr;
        }
        position_ -= stored;
        return E_OUTOFMEMORY;
      }
      // Detach hands the moniker's reference to the caller's array.
      monikers[stored++] = moniker.Detach();
      ++position_;
    }
    if (fetched != nullptr) *fetched = stored;
    return stored == count ? S_OK : S_FALSE;
  }

  // Skipping past the end stops at the end. With three entries at position 2, Skip(2) finds one
  // entry left, sets the position to 3 and returns S_FALSE.
  HRESULT Skip(ULONG count) override {
    const size_t left = entries_->size() - position_;
    if (count > left) {
      position_ = entries_->size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }

  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }

  // The clone shares the snapshot and starts at the same position, then advances independently.
  HRESULT Clone(IEnumMoniker** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = Create(entries_, category_, position_).Detach();
    return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  DeviceMonikerEnumerator(Entries entries, const CLSID& category, size_t position)
      : entries_(std::move(entries)), category_(category), position_(position) {}
  ~DeviceMonikerEnumerator() = default;
  friend class Counted;

  const Entries entries_;
  const CLSID category_;
  size_t position_;  // the enumerator's user's thread only
};

class SystemDeviceEnum final : public ICreateDevEnum, private Counted {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ICreateDevEnum) {
      *object = static_cast<ICreateDevEnum*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(this); }

  // flags is ignored. An empty category returns S_FALSE with a null enumerator, not an empty
  // enumerator, so callers must check for S_FALSE before using the result.
  HRESULT CreateClassEnumerator(const CLSID& category, IEnumMoniker** enumerator,
                                DWORD flags) override {
    (void)flags;
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = nullptr;
    Entries entries;
    try {
      // ListDevices is called once. Its result is moved into shared const storage that later
      // changes to the device list do not reach.
      entries = std::make_shared<const std::vector<DeviceEntry>>(ListDevices(category));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (entries->empty()) return S_FALSE;
    *enumerator = DeviceMonikerEnumerator::Create(std::move(entries), category, 0).Detach();
    return *enumerator != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~SystemDeviceEnum() = default;
  friend class Counted;
};

// This is the factory given to the class registry. It returns whichever interface QueryInterface
// grants, which is IUnknown or ICreateDevEnum.
HRESULT CreateSystemDeviceEnum(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComPtr<SystemDeviceEnum> enumerator(new (std::nothrow) SystemDeviceEnum());
  if (!enumerator) return E_OUTOFMEMORY;
  return enumerator->QueryInterface(iid, object);
}

}  // namespace

// Registers CreateSystemDeviceEnum as the factory for CLSID_SystemDeviceEnum and passes back the
// registry's result.
HRESULT RegisterSystemDeviceEnum() {
  return RegisterClassFactory(CLSID_SystemDeviceEnum, &CreateSystemDeviceEnum);
}

}  // namespace velmora
