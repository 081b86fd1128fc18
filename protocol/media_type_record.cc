/*
 * Converts an AM_MEDIA_TYPE to and from its fixed 72-byte record with explicit little-endian
 * stores at the header's offsets, so the bytes depend neither on the host's byte order nor on its
 * alignment or padding. Both directions check the buffer size first and touch nothing when it is
 * too short. GUIDs go through WriteGuid and ReadGuid.
 */
#include "protocol/media_type_record.h"

#include <cstring>

#include "protocol/byte_order.h"

namespace velmora::protocol {
namespace {

void WriteGuid(const GUID& guid, uint8_t* out) {
  StoreLittleEndian32(out, guid.Data1);
  StoreLittleEndian16(out + 4, guid.Data2);
  StoreLittleEndian16(out + 6, guid.Data3);
  // Data4 is already a byte array, so it is copied as it is.
  std::memcpy(out + 8, guid.Data4, 8);
}

GUID ReadGuid(const uint8_t* in) {
  GUID guid;
  guid.Data1 = LoadLittleEndian32(in);
  guid.Data2 = LoadLittleEndian16(in + 4);
  guid.Data3 = LoadLittleEndian16(in + 6);
  std::memcpy(guid.Data4, in + 8, 8);
  return guid;
}

}  // namespace

bool WriteMediaTypeRecord(const AM_MEDIA_TYPE& type, std::span<uint8_t> out) {
  if (out.size() < MediaTypeRecordSize) return false;
  uint8_t* record = out.data();
  WriteGuid(type.majortype, record + RecordMajortypeOffset);
  WriteGuid(type.subtype, record + RecordSubtypeOffset);
  // The BOOL's bits survive the unsigned cast: -2 is stored as 0xFFFFFFFE and reads back as -2.
  StoreLittleEndian32(record + RecordFixedSizeSamplesOffset,
                      static_cast<uint32_t>(type.bFixedSizeSamples));
  StoreLittleEndian32(record + RecordTemporalCompressionOffset,
                      static_cast<uint32_t>(type.bTemporalCompression));
  StoreLittleEndian32(record + RecordSampleSizeOffset, type.lSampleSize);
  WriteGuid(type.formattype, record + RecordFormattypeOffset);
  // Both pointer slots are written as 0, so no address from this process goes onto the wire.
  StoreLittleEndian32(record + RecordUnkOffset, 0);
  StoreLittleEndian32(record + RecordCbFormatOffset, type.cbFormat);
  StoreLittleEndian32(record + RecordPbFormatOffset, 0);
  return true;
}

bool ReadMediaTypeRecord(std::span<const uint8_t> in, AM_MEDIA_TYPE* type) {
  if (in.size() < MediaTypeRecordSize) return false;
  const uint8_t* record = in.data();
  // Starting from a zeroed value leaves pUnk and pbFormat null, whatever the record holds in their
  // slots.
  AM_MEDIA_TYPE result = {};
  result.majortype = ReadGuid(record + RecordMajortypeOffset);
  result.subtype = ReadGuid(record + RecordSubtypeOffset);
  result.bFixedSizeSamples =
      static_cast<BOOL>(LoadLittleEndian32(record + RecordFixedSizeSamplesOffset));
  result.bTemporalCompression =
      static_cast<BOOL>(LoadLittleEndian32(record + RecordTemporalCompressionOffset));
  result.lSampleSize = LoadLittleEndian32(record + RecordSampleSizeOffset);
  result.formattype = ReadGuid(record + RecordFormattypeOffset);
  result.cbFormat = LoadLittleEndian32(record + RecordCbFormatOffset);
  *type = result;
  return true;
}

}  // namespace velmora::protocol
