// The synthetic stream: contents that a viewer can check from the stream and number alone.
#include "tools/common/synthetic_stream.h"

#include <vector>

#include "gtest/gtest.h"

namespace velmora::tools {
namespace {

// Two fills of the same number must match, and the prefix lengths cover empty, inside the first
// word, exactly one short word, a length that is not a multiple of 8, and the whole buffer.
TEST(SyntheticStreamTest, ContentIsAPureFunctionAndEveryPrefixChecks) {
  std::vector<uint8_t> whole(20000);
  FillSyntheticContent(kSyntheticVideo, 7, whole);
  std::vector<uint8_t> again(20000);
  FillSyntheticContent(kSyntheticVideo, 7, again);
  EXPECT_EQ(whole, again);
  for (size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{9387}, size_t{20000}}) {
    EXPECT_TRUE(IsSyntheticContent(kSyntheticVideo, 7, {whole.data(), length})) << length;
  }
  // Another number, another stream or one changed byte do not pass.
  EXPECT_FALSE(IsSyntheticContent(kSyntheticVideo, 8, whole));
  EXPECT_FALSE(IsSyntheticContent(kSyntheticAudio, 7, whole));
  // Flipping one bit deep inside the buffer is enough to fail the whole-buffer check.
  whole[12345] ^= 1;
  EXPECT_FALSE(IsSyntheticContent(kSyntheticVideo, 7, whole));
}

TEST(SyntheticStreamTest, SizesStayInRangeAndKeyFramesComeEveryThirtieth) {
  // 999 numbers against an inclusive range; the next check shows equal bounds simply return the
  // minimum.
  for (uint32_t number = 1; number < 1000; ++number) {
    const uint32_t size = SyntheticSampleSize(kSyntheticVideo, number, 200, 9000);
    EXPECT_GE(size, 200u);
    EXPECT_LE(size, 9000u);
  }
  EXPECT_EQ(SyntheticSampleSize(kSyntheticVideo, 5, 4000, 4000), 4000u);
  EXPECT_TRUE(IsSyntheticSyncPoint(kSyntheticVideo, 1));
  EXPECT_FALSE(IsSyntheticSyncPoint(kSyntheticVideo, 2));
  EXPECT_TRUE(IsSyntheticSyncPoint(kSyntheticVideo, 31));
  EXPECT_TRUE(IsSyntheticSyncPoint(kSyntheticAudio, 2));
}

TEST(SyntheticStreamTest, Crc32MatchesTheStandardCheckValue) {
  const std::string text = "123456789";
  // The check value for "123456789" that the standard CRC-32 produces.
  EXPECT_EQ(Crc32({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), 0xCBF43926u);
}

TEST(SyntheticStreamTest, AnnouncedTypesAreRecognised) {
  AM_MEDIA_TYPE video = SyntheticVideoType(25);
  AM_MEDIA_TYPE audio = SyntheticAudioType();
  EXPECT_TRUE(IsSyntheticVideoType(video));
  EXPECT_FALSE(IsSyntheticVideoType(audio));
  EXPECT_TRUE(IsSyntheticAudioType(audio));
  // cbFormat equals the size of the format struct that TypeWithFormat copied, so these also
  // confirm the copy succeeded.
  EXPECT_EQ(video.cbFormat, 88u);
  EXPECT_EQ(audio.cbFormat, 18u);
  FreeMediaType(video);
  FreeMediaType(audio);
}

}  // namespace
}  // namespace velmora::tools
