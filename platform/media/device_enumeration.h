// The interfaces through which the system device enumerator offers the devices and compressors
// of a category (video or audio input devices, video or audio compressors): ICreateDevEnum
// (CoCreateInstance(CLSID_SystemDeviceEnum)) hands out an IEnumMoniker per category; each
// IMoniker names one device and makes its filter (BindToObject for IBaseFilter) and its
// property bag (BindToStorage for IPropertyBag, holding "FriendlyName" as VT_BSTR).
//
// The enumerator itself is system_device_enum.h; what it lists comes from device_catalog.h.
//
// IMoniker is cut down to what the system calls: BindToObject, BindToStorage and
// GetDisplayName, in that order after IUnknown (the platform's interface has more slots,
// inherited from its persistence interfaces; nothing here needs them). There is no bind
// context: IBindCtx is only declared, callers pass null and implementations ignore it. Neither
// is there an error log for property bags: IErrorLog is declared only, pass null.
//
// Contracts:
// - ICreateDevEnum::CreateClassEnumerator(category, &enumerator, flags): S_OK and a new
//   enumerator over the category's entries at this moment; S_FALSE and null when the category
//   is empty or unknown; E_POINTER for a null output. Flags are not examined.
// - IEnumMoniker: Next(count, monikers, fetched) stores up to `count` monikers, each with one
//   reference, and gives S_OK when all `count` were stored, S_FALSE otherwise; `fetched` may be
//   null only when count is 1. Skip moves on (S_FALSE when it ran past the end), Reset goes back
//   to the start, Clone gives an enumerator over the same entries at the same place.
// - IMoniker::BindToObject(null, null, iid, &object): a NEW filter of the device each call (with
//   one reference) asked for `iid`; the creator's failure (or E_NOINTERFACE) and null otherwise.
//   BindToStorage(null, null, IID_IPropertyBag, &bag): the device's property bag; other ids
//   give E_NOINTERFACE. GetDisplayName: a task-memory string naming the device.
// - IPropertyBag::Read(name, &value, null): `value` must be VT_EMPTY (it receives the stored
//   type) or of the stored type; the caller frees it with VariantClear. E_INVALIDARG for a name
//   the bag lacks, DISP_E_TYPEMISMATCH for another type, E_POINTER for nulls. Write stores a
//   copy for the bag's life (not persisted).
#ifndef VELMORA_PLATFORM_MEDIA_DEVICE_ENUMERATION_H_
#define VELMORA_PLATFORM_MEDIA_DEVICE_ENUMERATION_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace velmora {

inline constexpr CLSID CLSID_SystemDeviceEnum = MakeGuid("62BE5D10-60EB-11D0-BD3B-00A0C911CE86");

inline constexpr IID IID_ICreateDevEnum = MakeGuid("29840822-5B84-11D0-BD3B-00A0C911CE86");
inline constexpr IID IID_IEnumMoniker = MakeGuid("00000102-0000-0000-C000-000000000046");
inline constexpr IID IID_IMoniker = MakeGuid("0000000F-0000-0000-C000-000000000046");
inline constexpr IID IID_IPropertyBag = MakeGuid("55272A00-42CB-11CE-8135-00AA004BB851");

// Declared only: no bind context or error log exists in this system; pass null.
class IBindCtx;
class IErrorLog;

class IMoniker;

class IEnumMoniker : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** copy) = 0;

 protected:
  ~IEnumMoniker() = default;
};

class IMoniker : public IUnknown {
 public:
  virtual HRESULT BindToObject(IBindCtx* context, IMoniker* left, const IID& iid,
                               void** object) = 0;
  virtual HRESULT BindToStorage(IBindCtx* context, IMoniker* left, const IID& iid,
                                void** object) = 0;
  virtual HRESULT GetDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR* name) = 0;

 protected:
  ~IMoniker() = default;
};

class IPropertyBag : public IUnknown {
 public:
  virtual HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) = 0;
  virtual HRESULT Write(LPCOLESTR name, VARIANT* value) = 0;

 protected:
  ~IPropertyBag() = default;
};

class ICreateDevEnum : public IUnknown {
 public:
  virtual HRESULT CreateClassEnumerator(const CLSID& category, IEnumMoniker** enumerator,
                                        DWORD flags) = 0;

 protected:
  ~ICreateDevEnum() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_DEVICE_ENUMERATION_H_
