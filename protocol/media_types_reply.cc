/*
 * Serializes and parses the reply that carries a video and an audio AM_MEDIA_TYPE. Each type goes
 * out as a fixed-size record, followed directly by its cbFormat bytes of format block, with video
 * first. BuildMediaTypesReply moves one `used` offset through two AppendType calls.
 * ParseMediaTypesReply moves the same kind of offset through two TakeType calls, so the audio
 * record is read exactly where the video format block ends. Parsing copies format blocks into task
 * memory, and on any failure it releases both types.
 */
#include "protocol/media_types_reply.h"

#include <algorithm>
#include <cstring>

#include "platform/com/task_memory.h"
#include "protocol/media_type_record.h"
#include "protocol/wire_format.h"

namespace velmora::protocol {
namespace {

// Appends one record and its format block at out[*used]; false when they do not fit.
bool AppendType(const AM_MEDIA_TYPE& type, std::span<uint8_t> out, size_t* used) {
  // A block that is announced but has no pointer is refused before anything is written, so
  // pbFormat may be null only when cbFormat is 0.
  if (type.cbFormat != 0 && type.pbFormat == nullptr) return false;
  // These checks subtract from the space left instead of adding to *used, so a cbFormat near 2^32
  // cannot wrap the sum. *used never passes out.size(), so the subtractions stay non-negative.
  if (out.size() - *used < MediaTypeRecordSize) return false;
  if (out.size() - *used - MediaTypeRecordSize < type.cbFormat) return false;
  WriteMediaTypeRecord(type, out.subspan(*used));
  *used += MediaTypeRecordSize;
  if (type.cbFormat != 0) std::memcpy(out.data() + *used, type.pbFormat, type.cbFormat);
  *used += type.cbFormat;
  return true;
}

// Reads one record and copies its format block from datagram[*used]. S_OK, E_INVALIDARG
// (too short) or E_OUTOFMEMORY; on failure *type owns nothing.
HRESULT TakeType(std::span<const uint8_t> datagram, size_t* used, AM_MEDIA_TYPE* type) {
  if (!ReadMediaTypeRecord(datagram.subspan(*used), type)) return E_INVALIDARG;
  *used += MediaTypeRecordSize;
  if (type->cbFormat == 0) return S_OK;
  // This is a subtraction again, so a huge announced length cannot wrap. For example, a 232-byte
  // video-only reply leaves 232 - 72 = 160 bytes after the record, and 160 is enough for an
  // 88-byte block.
  if (datagram.size() - *used < type->cbFormat) return E_INVALIDARG;
  auto* format = static_cast<BYTE*>(CoTaskMemAlloc(type->cbFormat));
  if (format == nullptr) return E_OUTOFMEMORY;
  std::memcpy(format, datagram.data() + *used, type->cbFormat);
  // pbFormat takes ownership only after the copy is done, so on E_OUTOFMEMORY the type holds no
  // allocation from this call.
  type->pbFormat = format;
  *used += type->cbFormat;
  return S_OK;
}

}  // namespace

size_t BuildMediaTypesReply(const AM_MEDIA_TYPE& video, const AM_MEDIA_TYPE& audio,
                            std::span<uint8_t> out) {
  // Capping the span makes a larger buffer act like a DatagramMax one, so no reply can outgrow a
  // datagram.
  out = out.first(std::min(out.size(), DatagramMax));
  size_t used = 0;
  // The audio type is appended only if the video type fit. A failure in either step returns 0,
  // even though bytes may already lie in `out`.
  if (!AppendType(video, out, &used) || !AppendType(audio, out, &used)) return 0;
  return used;
}

HRESULT ParseMediaTypesReply(std::span<const uint8_t> datagram, AM_MEDIA_TYPE* video,
                             AM_MEDIA_TYPE* audio) {
  if (video == nullptr || audio == nullptr) return E_POINTER;
  *video = {};
  *audio = {};
  size_t used = 0;
  HRESULT hr = TakeType(datagram, &used, video);
  if (SUCCEEDED(hr)) hr = TakeType(datagram, &used, audio);
  // Both types are freed, not only the one that failed, because a failure in the audio step leaves
  // the video block allocated. Since both were zeroed on entry, FreeMediaType sees either a parsed
  // type or an empty one.
  if (FAILED(hr)) {
    FreeMediaType(*video);
    FreeMediaType(*audio);
    *video = {};
    *audio = {};
  }
  return hr;
}

}  // namespace velmora::protocol
