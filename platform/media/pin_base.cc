/*
 * Implements the direction-independent pin state: a name, a direction, and a connection made of
 * the other pin's reference plus an owned copy of the media type. SetConnection and
 * ClearConnection swap that pair under connectionMutex_ and release the old values only after
 * leaving it. Readers such as IsConnected, ConnectedTo and ConnectionMediaType copy out under the
 * same mutex. Reference counts go to the owning filter, and the preferred types come from the
 * virtual GetMediaType, which EnumMediaTypes walks.
 */
#include "platform/media/pin_base.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/media/media_type_list_enumerator.h"

namespace velmora {
namespace {

// More preferred types than any of our pins has; ends a GetMediaType that never says "no more".
constexpr int kMaxPreferredTypes = 64;

}  // namespace

PinBase::PinBase(FilterBase* filter, PIN_DIRECTION direction, std::string_view name)
    : filter_(filter), direction_(direction) {
  Utf8ToWide(name, name_, kMaxFilterName);
}

PinBase::~PinBase() { FreeMediaType(connectionType_); }

HRESULT PinBase::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPin) {
    *object = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The pin keeps no count of its own: each reference keeps the whole filter, and with it this pin,
// alive.
ULONG PinBase::AddRef() { return filter_->AddRef(); }

ULONG PinBase::Release() { return filter_->Release(); }

bool PinBase::IsConnected() {
  std::lock_guard lock(connectionMutex_);
  return static_cast<bool>(connectedPin_);
}

HRESULT PinBase::SetConnection(IPin* pin, const AM_MEDIA_TYPE* type) {
  AM_MEDIA_TYPE copy = {};
  // The copy is made before the lock is taken, so an allocation failure leaves the existing
  // connection untouched.
  HRESULT hr = CopyMediaType(&copy, type);
  if (FAILED(hr)) return hr;
  ComPtr<IPin> old;
  {
    std::lock_guard lock(connectionMutex_);
    old = std::move(connectedPin_);
    connectedPin_ = ComPtr<IPin>(pin);
    std::swap(connectionType_, copy);
  }
  // After the swap, copy holds the previous type; it and the pin in old are both released outside
  // the lock.
  FreeMediaType(copy);
  return S_OK;
}

void PinBase::ClearConnection() {
  ComPtr<IPin> old;
  AM_MEDIA_TYPE type = {};
  {
    std::lock_guard lock(connectionMutex_);
    old = std::move(connectedPin_);
    std::swap(connectionType_, type);
  }
  FreeMediaType(type);
}

HRESULT PinBase::Disconnect() {
  std::lock_guard lock(filter_->filterLock());
  if (!IsConnected()) return S_FALSE;
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  ClearConnection();
  return S_OK;
}

HRESULT PinBase::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  std::lock_guard lock(connectionMutex_);
  connectedPin_.CopyTo(pin);
  return *pin != nullptr ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT PinBase::ConnectionMediaType(AM_MEDIA_TYPE* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  std::lock_guard lock(connectionMutex_);
  if (!connectedPin_) {
    std::memset(mediaType, 0, sizeof *mediaType);
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(mediaType, &connectionType_);
}

HRESULT PinBase::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = direction_;
  // The whole fixed-size array is copied, terminator and trailing zeros included.
  std::copy(std::begin(name_), std::end(name_), info->achName);
  return S_OK;
}

HRESULT PinBase::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

HRESULT PinBase::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  // One extra unit holds the terminator, e.g. a 5-character name allocates 6 WCHARs. *id is
  // written before the null check, so a failed allocation leaves it null.
  const size_t units = WideLength(name_) + 1;
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc(units * sizeof(WCHAR)));
  *id = copy;
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, name_, units * sizeof(WCHAR));
  return S_OK;
}

HRESULT PinBase::QueryAccept(const AM_MEDIA_TYPE* mediaType) {
  return CheckMediaType(mediaType) == S_OK ? S_OK : S_FALSE;
}

HRESULT PinBase::GetMediaType(int index, AM_MEDIA_TYPE* type) {
  (void)index;
  (void)type;
  return VFW_S_NO_MORE_ITEMS;
}

HRESULT PinBase::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr) return E_POINTER;
  *types = nullptr;
  std::vector<AM_MEDIA_TYPE> owned;
  std::vector<const AM_MEDIA_TYPE*> list;
  HRESULT result = S_OK;
  try {
    // Reserving up front means push_back never reallocates, so the pointers list holds into owned
    // stay valid. Example: a pin with two types fills indices 0 and 1 and stops at 2.
    owned.reserve(kMaxPreferredTypes);
    list.reserve(kMaxPreferredTypes);
    for (int i = 0; i < kMaxPreferredTypes; ++i) {
      AM_MEDIA_TYPE type = {};
      if (GetMediaType(i, &type) != S_OK) break;
      owned.push_back(type);  // capacity reserved: cannot throw
      list.push_back(&owned.back());
    }
  } catch (const std::bad_alloc&) {
    result = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(result)) {
    *types = MediaTypeListEnumerator::Create(list).Detach();
    if (*types == nullptr) result = E_OUTOFMEMORY;
  }
  for (AM_MEDIA_TYPE& type : owned) FreeMediaType(type);
  return result;
}

HRESULT PinBase::QueryInternalConnections(IPin** pins, ULONG* count) {
  (void)pins;
  (void)count;
  return E_NOTIMPL;
}

}  // namespace velmora
