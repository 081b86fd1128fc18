// The 72-byte media type record: how an AM_MEDIA_TYPE travels in a MediaTypesReply.
//
// The record keeps the platform's 32-bit layout, field by field: three GUIDs (a 32-bit, two
// 16-bit little-endian parts, then 8 bytes), the three 32-bit fields, 4 bytes where the object
// pointer stood, cbFormat, 4 bytes where the format pointer stood. The two pointer slots are
// written as 0 and ignored when read. The format block (cbFormat bytes) follows the record in
// the datagram; these functions handle the record alone.
#ifndef VELMORA_PROTOCOL_MEDIA_TYPE_RECORD_H_
#define VELMORA_PROTOCOL_MEDIA_TYPE_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/media/media_type.h"
#include "protocol/wire_format.h"

namespace velmora::protocol {

// Byte offsets of the fields within the record.
inline constexpr size_t RecordMajortypeOffset = 0;
inline constexpr size_t RecordSubtypeOffset = 16;
inline constexpr size_t RecordFixedSizeSamplesOffset = 32;
inline constexpr size_t RecordTemporalCompressionOffset = 36;
inline constexpr size_t RecordSampleSizeOffset = 40;
inline constexpr size_t RecordFormattypeOffset = 44;
inline constexpr size_t RecordUnkOffset = 60;
inline constexpr size_t RecordCbFormatOffset = 64;
inline constexpr size_t RecordPbFormatOffset = 68;
static_assert(RecordPbFormatOffset + 4 == MediaTypeRecordSize);

// Writes `type`'s record into the first 72 bytes of `out`. False, and nothing written, when
// `out` is shorter.
bool WriteMediaTypeRecord(const AM_MEDIA_TYPE& type, std::span<uint8_t> out);

// Reads a record from the first 72 bytes of `in` into *type, with pUnk and pbFormat null and
// cbFormat as sent (the caller attaches the format block). False, and *type unchanged, when
// `in` is shorter.
bool ReadMediaTypeRecord(std::span<const uint8_t> in, AM_MEDIA_TYPE* type);

}  // namespace velmora::protocol

#endif  // VELMORA_PROTOCOL_MEDIA_TYPE_RECORD_H_
