// AM_MEDIA_TYPE: what a stream carries (major type, subtype, sample properties) and its format
// block (VIDEOINFOHEADER, WAVEFORMATEX, ... as `formattype` says), and the helpers that copy
// and free it.
//
// The struct has the platform's fields with real pointers (88 bytes here). Its owner owns the
// format block at pbFormat (cbFormat bytes, from CoTaskMemAlloc) and one reference on pUnk.
// A zero-initialised AM_MEDIA_TYPE (`AM_MEDIA_TYPE type = {};`) owns nothing. On the network
// the type travels as a 72-byte record that protocol/media_type_record.h writes and reads.
#ifndef VELMORA_PLATFORM_MEDIA_MEDIA_TYPE_H_
#define VELMORA_PLATFORM_MEDIA_MEDIA_TYPE_H_

#include <cstdint>

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace velmora {

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};
static_assert(sizeof(void*) != 8 || sizeof(AM_MEDIA_TYPE) == 88);

// Makes *dest a deep copy of *source: the same fields, its own copy of the format block (from
// CoTaskMemAlloc; null when cbFormat is 0) and its own reference on pUnk. Whatever *dest held
// before is overwritten, not freed. Results: S_OK; E_POINTER for a null argument or a source
// whose cbFormat is not 0 but whose pbFormat is null; E_OUTOFMEMORY. On failure *dest is
// zeroed (when not null) and owns nothing.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dest, const AM_MEDIA_TYPE* source);

// Frees what `type` owns (the format block, the pUnk reference) and sets cbFormat, pbFormat
// and pUnk to 0; the other fields stay. Freeing twice is harmless.
void FreeMediaType(AM_MEDIA_TYPE& type);

// A new AM_MEDIA_TYPE in task memory holding a deep copy of *source, as enumerators and
// IMediaSample::GetMediaType hand them out; free it with DeleteMediaType. Null on failure.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);

// Frees what *type owns and then *type itself, which came from task memory. Null is accepted.
void DeleteMediaType(AM_MEDIA_TYPE* type);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_MEDIA_TYPE_H_
