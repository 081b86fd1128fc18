/*
 * Pins the record's layout byte by byte. It checks that a write followed by a read keeps every
 * field except the two pointers, and that buffers one byte short are refused with neither the
 * buffer nor the result changed.
 */
#include "protocol/media_type_record.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/media/media_guids.h"
#include "protocol/byte_order.h"

namespace velmora::protocol {
namespace {

// Its bytes count upward, so the record shows each GUID part's byte order.
constexpr GUID kSubtype = MakeGuid("01020304-0506-0708-090A-0B0C0D0E0F10");

// Exists only so that pUnk is non-null. Its counts are fixed and it owns nothing, so a stack
// instance is enough.
class DummyUnknown final : public IUnknown {
 public:
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

AM_MEDIA_TYPE SampleType(IUnknown* unknown, BYTE* format) {
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Video;
  type.subtype = kSubtype;
  type.bFixedSizeSamples = 1;
  // A negative BOOL checks that the sign bits survive the 32-bit field.
  type.bTemporalCompression = -2;
  type.lSampleSize = 0xA1B2C3D4;
  type.formattype = FORMAT_VideoInfo;
  type.pUnk = unknown;
  type.cbFormat = 88;
  type.pbFormat = format;
  return type;
}

TEST(MediaTypeRecordTest, FieldsStandAtTheirOffsets) {
  DummyUnknown unknown;
  BYTE format[88] = {};
  std::array<uint8_t, MediaTypeRecordSize> record;
  // The record is prefilled with 0xEE, so the zeros expected in the pointer slots must have been
  // written, not left over.
  record.fill(0xEE);
  ASSERT_TRUE(WriteMediaTypeRecord(SampleType(&unknown, format), record));

  // majortype 73646976-0000-0010-8000-00AA00389B71 in its in-memory layout.
  const std::vector<uint8_t> major = {0x76, 0x69, 0x64, 0x73, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 16), major);
  // Data1, Data2 and Data3 come out byte-reversed from kSubtype's text, while the last 8 bytes
  // keep their order.
  const std::vector<uint8_t> sub = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07,
                                    0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 16, record.begin() + 32), sub);
  EXPECT_EQ(LoadLittleEndian32(&record[32]), 1u);
  EXPECT_EQ(LoadLittleEndian32(&record[36]), 0xFFFFFFFEu);
  EXPECT_EQ(LoadLittleEndian32(&record[40]), 0xA1B2C3D4u);
  EXPECT_EQ(LoadLittleEndian32(&record[44]), 0x05589F80u);  // FORMAT_VideoInfo's first part
  EXPECT_EQ(LoadLittleEndian16(&record[48]), 0xC356u);
  // Byte 52 is the first byte of the GUID's 8-byte tail (44 + 8).
  EXPECT_EQ(record[52], 0xBF);
  EXPECT_EQ(LoadLittleEndian32(&record[60]), 0u);  // pUnk slot, though pUnk is set
  EXPECT_EQ(LoadLittleEndian32(&record[64]), 88u);
  EXPECT_EQ(LoadLittleEndian32(&record[68]), 0u);  // pbFormat slot, though pbFormat is set
}

TEST(MediaTypeRecordTest, RoundTripDropsThePointers) {
  DummyUnknown unknown;
  BYTE format[88] = {};
  const AM_MEDIA_TYPE written = SampleType(&unknown, format);
  std::vector<uint8_t> record(MediaTypeRecordSize);
  ASSERT_TRUE(WriteMediaTypeRecord(written, record));
  AM_MEDIA_TYPE read;
  ASSERT_TRUE(ReadMediaTypeRecord(record, &read));
  EXPECT_EQ(read.majortype, written.majortype);
  EXPECT_EQ(read.subtype, written.subtype);
  EXPECT_EQ(read.bFixedSizeSamples, written.bFixedSizeSamples);
  EXPECT_EQ(read.bTemporalCompression, written.bTemporalCompression);
  EXPECT_EQ(read.lSampleSize, written.lSampleSize);
  EXPECT_EQ(read.formattype, written.formattype);
  EXPECT_EQ(read.cbFormat, written.cbFormat);
  EXPECT_EQ(read.pUnk, nullptr);
  EXPECT_EQ(read.pbFormat, nullptr);

  // Pointer slots filled with garbage by a sender are ignored.
  record[60] = record[68] = 0x55;
  ASSERT_TRUE(ReadMediaTypeRecord(record, &read));
  EXPECT_EQ(read.pUnk, nullptr);
  EXPECT_EQ(read.pbFormat, nullptr);
}

TEST(MediaTypeRecordTest, ShortBuffersAreRefused) {
  std::vector<uint8_t> record(MediaTypeRecordSize - 1, 0xEE);
  EXPECT_FALSE(WriteMediaTypeRecord(AM_MEDIA_TYPE{}, record));
  // A refused write leaves every byte of the short buffer as it was.
  EXPECT_EQ(record, std::vector<uint8_t>(MediaTypeRecordSize - 1, 0xEE));
  AM_MEDIA_TYPE type = {};
  type.lSampleSize = 5;
  EXPECT_FALSE(ReadMediaTypeRecord(record, &type));
  // A refused read leaves the earlier value in place.
  EXPECT_EQ(type.lSampleSize, 5u);
}

}  // namespace
}  // namespace velmora::protocol
