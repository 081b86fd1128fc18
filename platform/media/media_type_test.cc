/*
 * Tests copying, freeing and creating media types in task memory, using a reference-counting
 * IUnknown to show that a copy takes a reference on pUnk and a free drops it. It also checks how
 * FOURCC and wave format tag codes map to subtype GUIDs and back. The fixture builds one PCM audio
 * type whose format block points at a member WAVEFORMATEX.
 */
#include "platform/media/media_type.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/task_memory.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_subtype.h"
#include "platform/media/wave_format.h"

namespace velmora {
namespace {

// Counts the references held on it, so tests can see who took and dropped one.
class CountingUnknown final : public IUnknown {
 public:
  HRESULT QueryInterface(const IID&, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count; }
  // Never deletes: the object lives in the fixture, so its count is only observed.
  ULONG Release() override { return --count; }

  // Starts at 1 for the fixture's own hold, so 2 means one extra reference was taken.
  ULONG count = 1;
};

class MediaTypeTest : public testing::Test {
 protected:
  void SetUp() override {
    // Stereo 16-bit PCM at 48000 Hz: block align 4 = 2 channels × 2 bytes, and average rate 192000
    // = 48000 × 4.
    format_ = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    source_.majortype = MEDIATYPE_Audio;
    source_.subtype = MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_PCM);
    source_.bFixedSizeSamples = 1;
    // Matches the 4-byte block align: one stereo frame per sample.
    source_.lSampleSize = 4;
    source_.formattype = FORMAT_WaveFormatEx;
    source_.pUnk = &unknown_;
    source_.cbFormat = sizeof format_;
    source_.pbFormat = reinterpret_cast<BYTE*>(&format_);
  }

  CountingUnknown unknown_;
  WAVEFORMATEX format_;
  AM_MEDIA_TYPE source_ = {};
};

TEST_F(MediaTypeTest, CopyIsDeepAndFreeLetsGo) {
  AM_MEDIA_TYPE copy;
  ASSERT_EQ(CopyMediaType(&copy, &source_), S_OK);
  EXPECT_EQ(copy.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(copy.subtype, source_.subtype);
  EXPECT_EQ(copy.bFixedSizeSamples, 1);
  EXPECT_EQ(copy.lSampleSize, 4u);
  EXPECT_EQ(copy.formattype, FORMAT_WaveFormatEx);
  EXPECT_EQ(copy.pUnk, &unknown_);
  EXPECT_EQ(unknown_.count, 2u);
  ASSERT_EQ(copy.cbFormat, sizeof format_);
  EXPECT_NE(copy.pbFormat, source_.pbFormat);
  EXPECT_EQ(std::memcmp(copy.pbFormat, &format_, sizeof format_), 0);

  // Expected to drop the pUnk reference and clear the format pointer, length and pUnk.
  FreeMediaType(copy);
  EXPECT_EQ(unknown_.count, 1u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pUnk, nullptr);
  EXPECT_EQ(copy.majortype, MEDIATYPE_Audio);  // the rest stays
  FreeMediaType(copy);                         // a second free is harmless
  EXPECT_EQ(unknown_.count, 1u);
}

TEST_F(MediaTypeTest, CopyWithoutFormatHasNullPointer) {
  source_.cbFormat = 0;
  source_.pUnk = nullptr;
  AM_MEDIA_TYPE copy;
  ASSERT_EQ(CopyMediaType(&copy, &source_), S_OK);
  EXPECT_EQ(copy.pbFormat, nullptr);
  FreeMediaType(copy);
}

TEST_F(MediaTypeTest, FailedCopiesOwnNothing) {
  AM_MEDIA_TYPE copy;
  // Fills the destination with garbage so the checks prove a failed copy writes nulls instead of
  // leaving it as it was.
  std::memset(&copy, 0xAB, sizeof copy);
  EXPECT_EQ(CopyMediaType(&copy, nullptr), E_POINTER);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.pUnk, nullptr);

  source_.pbFormat = nullptr;  // a format length without a block
  std::memset(&copy, 0xAB, sizeof copy);
  EXPECT_EQ(CopyMediaType(&copy, &source_), E_POINTER);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.pUnk, nullptr);
  // Still 1: the failed copy took no reference on pUnk.
  EXPECT_EQ(unknown_.count, 1u);
  EXPECT_EQ(CopyMediaType(nullptr, &source_), E_POINTER);
  // The same missing block makes creation fail with null.
  EXPECT_EQ(CreateMediaType(&source_), nullptr);
}

TEST_F(MediaTypeTest, CreateAndDeleteInTaskMemory) {
  AM_MEDIA_TYPE* created = CreateMediaType(&source_);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(unknown_.count, 2u);
  EXPECT_EQ(std::memcmp(created->pbFormat, &format_, sizeof format_), 0);
  DeleteMediaType(created);
  EXPECT_EQ(unknown_.count, 1u);
  // A null pointer is accepted and does nothing.
  DeleteMediaType(nullptr);
}

TEST(MediaSubtypeTest, CodesFollowThePattern) {
  // Both major types are themselves FOURCC-pattern GUIDs: a cross-check of the pattern.
  static_assert(MediaSubtypeFromFourcc(MakeFourcc('v', 'i', 'd', 's')) == MEDIATYPE_Video);
  static_assert(MediaSubtypeFromFourcc(MakeFourcc('a', 'u', 'd', 's')) == MEDIATYPE_Audio);
  // MakeFourcc puts the first character in the low byte: 'H' is 0x48, so the code reads 0x34363248
  // and becomes the GUID's first field.
  EXPECT_EQ(MediaSubtypeFromFourcc(MakeFourcc('H', '2', '6', '4')),
            MakeGuid("34363248-0000-0010-8000-00AA00389B71"));
  EXPECT_EQ(MediaSubtypeFromWaveFormatTag(0x00FF),
            MakeGuid("000000FF-0000-0010-8000-00AA00389B71"));

  struct Case {
    GUID subtype;
    bool matches;
    uint32_t code;
  };
  // Only the first field may vary; GUIDs that change the fixed tail in one place, or lie outside
  // the pattern, must report no match and leave the code at 0.
  const Case cases[] = {
      {MakeGuid("34363248-0000-0010-8000-00AA00389B71"), true, 0x34363248},
      {MakeGuid("00000001-0000-0010-8000-00AA00389B71"), true, 1},
      {FORMAT_VideoInfo, false, 0},
      {GUID_NULL, false, 0},
      {MakeGuid("34363248-0000-0011-8000-00AA00389B71"), false, 0},
      {MakeGuid("34363248-0000-0010-8000-00AA00389B70"), false, 0},
  };
  for (const Case& c : cases) {
    uint32_t code = 0;
    EXPECT_EQ(MediaSubtypeCode(c.subtype, &code), c.matches) << c.subtype;
    EXPECT_EQ(code, c.code) << c.subtype;
  }
  // A null output pointer is allowed when only the match is wanted.
  EXPECT_TRUE(MediaSubtypeCode(MEDIATYPE_Audio, nullptr));
}

}  // namespace
}  // namespace velmora
