// VARIANT and BSTR: the tagged value and the string through which property bags (a device's
// "FriendlyName") hand out what they hold.
//
// BSTR is laid out like the platform's: a 32-bit byte count (the terminator not counted) sits
// in front of the characters, the pointer points at the first character and the string is
// terminated by a 0 unit, so it can be passed wherever a terminated wide string is expected.
// The block comes from task memory; only SysFreeString frees it (never CoTaskMemFree on the
// pointer itself, which is 4 bytes into the block).
//
// A VARIANT owns what it holds: a BSTR (VT_BSTR) or one reference (VT_UNKNOWN). VariantClear
// frees that and leaves VT_EMPTY. Only the types the system uses exist; VariantClear and
// VariantCopy refuse others with DISP_E_BADVARTYPE.
//
// Thread safety: plain values; a VARIANT or BSTR is used by one thread at a time.
#ifndef VELMORA_PLATFORM_COM_VARIANT_H_
#define VELMORA_PLATFORM_COM_VARIANT_H_

#include <cstdint>

#include "platform/com/base_types.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace velmora {

// The wide character of the object model: a UTF-16 unit, the same type as the media layer's
// WCHAR (platform/media/wide_string.h).
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

// A new BSTR with a copy of the terminated `text`; null for a null `text` or when memory runs
// out.
BSTR SysAllocString(LPCOLESTR text);

// A new BSTR of `length` units copied from `text` (which may hold 0 units), or of `length` units
// left zeroed when `text` is null; always terminated. Null when memory runs out.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);

// Frees a BSTR; null is accepted and does nothing.
void SysFreeString(BSTR text);

// The number of units of a BSTR, terminator not counted; 0 for null.
UINT SysStringLen(BSTR text);

using VARTYPE = uint16_t;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_UNKNOWN = 13;

// Results of the value operations (the platform's values).
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;          // VT_I4
    BSTR bstrVal;       // VT_BSTR, owned
    IUnknown* punkVal;  // VT_UNKNOWN, one reference owned
    LONGLONG llVal;     // sizes the union like the platform's
  };
};

// Makes `value` VT_EMPTY without looking at what it held.
void VariantInit(VARIANT* value);

// Frees what `value` holds and makes it VT_EMPTY. E_INVALIDARG for null, DISP_E_BADVARTYPE
// (value left unchanged) for a type outside the list above.
HRESULT VariantClear(VARIANT* value);

// Clears `dest`, then makes it a copy of `source`: its own BSTR copy or its own reference.
// E_OUTOFMEMORY leaves `dest` VT_EMPTY.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COM_VARIANT_H_
