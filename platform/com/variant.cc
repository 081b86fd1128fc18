/*
 * Implements length-prefixed strings (BSTR) and a VARIANT limited to four types. A BSTR points at
 * the characters of a task-memory block. In front of them is a 4-byte count of their bytes, and
 * after them is one zero character that the count leaves out. VariantClear releases what a VARIANT
 * owns (its string or an interface reference) and resets it to VT_EMPTY. VariantCopy clears the
 * destination and then gives it its own copy of the string or its own interface reference.
 */
#include "platform/com/variant.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "platform/com/task_memory.h"

namespace velmora {
namespace {

// The byte count in front of the characters, as the platform keeps it.
constexpr size_t kPrefixBytes = sizeof(uint32_t);

// Steps back from the characters to the block start, the address CoTaskMemAlloc returned and the
// one CoTaskMemFree must receive.
uint32_t* PrefixOf(BSTR text) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<std::byte*>(text) - kPrefixBytes);
}

bool Known(VARTYPE type) {
  return type == VT_EMPTY || type == VT_I4 || type == VT_BSTR || type == VT_UNKNOWN;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // The byte count must fit the 32-bit prefix.
  constexpr UINT kMaxLength =
      (std::numeric_limits<uint32_t>::max() - kPrefixBytes) / sizeof(OLECHAR) - 1;
  // The limit guarantees that prefix plus characters plus terminator stays within UINT32_MAX:
  // (length + 1) * sizeof(OLECHAR) <= UINT32_MAX - kPrefixBytes.
  if (length > kMaxLength) return nullptr;
  const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
  // One extra character for the terminator; the prefix counts only the `length` characters.
  void* block = CoTaskMemAlloc(kPrefixBytes + bytes + sizeof(OLECHAR));
  if (block == nullptr) return nullptr;
  const uint32_t prefix = static_cast<uint32_t>(bytes);
  std::memcpy(block, &prefix, kPrefixBytes);
  auto* characters = reinterpret_cast<BSTR>(static_cast<std::byte*>(block) + kPrefixBytes);
  if (text != nullptr) {
    std::memcpy(characters, text, bytes);
  } else {
    // A null source gives a string of `length` zero characters instead of failing.
    std::memset(characters, 0, bytes);
  }
  characters[length] = 0;
  return characters;
}

BSTR SysAllocString(LPCOLESTR text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (text[length] != 0) ++length;
  // Checked before narrowing, so an overlong text is rejected instead of wrapping to a short
  // length.
  if (length > std::numeric_limits<UINT>::max()) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  CoTaskMemFree(PrefixOf(text));
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes = 0;
  // The byte count is copied out byte by byte rather than read through a uint32_t pointer, then
  // divided by the character size.
  std::memcpy(&bytes, PrefixOf(text), kPrefixBytes);
  return bytes / sizeof(OLECHAR);
}

void VariantInit(VARIANT* value) {
  if (value == nullptr) return;
  std::memset(value, 0, sizeof *value);
  value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  // An unknown type is reported and the value is left as it was.
  if (!Known(value->vt)) return DISP_E_BADVARTYPE;
  if (value->vt == VT_BSTR) {
    // A null bstrVal is passed on too; SysFreeString returns at once for null.
    SysFreeString(value->bstrVal);
  } else if (value->vt == VT_UNKNOWN && value->punkVal != nullptr) {
    value->punkVal->Release();
  }
  // Resets to VT_EMPTY, so a second clear finds nothing to free.
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
  if (dest == nullptr || source == nullptr) return E_INVALIDARG;
  if (!Known(source->vt)) return DISP_E_BADVARTYPE;
  // Checked before VariantClear, which would otherwise free the very string or reference about to
  // be copied.
  if (dest == source) return S_OK;
  // If the destination holds an unknown type, the copy stops here with the destination unchanged.
  const HRESULT cleared = VariantClear(dest);
  if (FAILED(cleared)) return cleared;
  if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
    BSTR copy = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
    // By this point the destination has already been cleared, so on this failure it is left as
    // VT_EMPTY.
    if (copy == nullptr) return E_OUTOFMEMORY;
    *dest = *source;
    // All fields are copied first, then the string pointer is replaced so the destination owns a
    // separate string. The copy uses SysStringLen, so embedded zeros are kept.
    dest->bstrVal = copy;
    return S_OK;
  }
  *dest = *source;
  // The destination holds its own reference. A VT_BSTR with a null bstrVal also ends up here and
  // copies the null.
  if (dest->vt == VT_UNKNOWN && dest->punkVal != nullptr) dest->punkVal->AddRef();
  return S_OK;
}

}  // namespace velmora
