/*
 * Tests acmFormatDetailsA in two ways: a table of formats checked for result and text, and a list
 * of malformed requests. DetailsFor builds a request that would succeed. Each refusal test then
 * changes one field of it, so only that field can cause the failure. szFormat is preset to
 * "stale", so an empty field after a failure proves the function emptied it rather than leaving it
 * untouched.
 */
#include "platform/media/acm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace velmora {
namespace {

// One format's fields together with the result and text expected for it. The text is empty for
// every failing case.
struct DescribeCase {
  WORD tag;
  WORD channels;
  DWORD rate;
  DWORD bytesPerSecond;
  WORD bits;
  MMRESULT result;
  const char* text;
};

// cbStruct is set to the platform size and the tag is copied from the format, so these two checks
// pass unless a test changes them.
ACMFORMATDETAILSA DetailsFor(WAVEFORMATEX* format, DWORD size) {
  ACMFORMATDETAILSA details = {};
  details.cbStruct = kAcmFormatDetailsPlatformSize;
  details.dwFormatTag = format->wFormatTag;
  details.pwfx = format;
  details.cbwfx = size;
  // A non-empty start lets the tests see that a failing call clears the text.
  std::strcpy(details.szFormat, "stale");
  return details;
}

TEST(AcmFormatDetailsTest, DescribesFormats) {
  // The kilobit figures are the average byte rate times 8, divided by 1000: 16000 gives 128, 12000
  // gives 96, 4000 gives 32. 0x566F has an average of 0, so its rate is left out. The rates print
  // as 44100 / 1000 with the remainder to three places, which gives "44.100" and "22.050". Only
  // PCM and float need a bit count. The last three rows lack bits, channels or rate in turn.
  const DescribeCase cases[] = {
      {WAVE_FORMAT_PCM, 2, 48000, 192000, 16, MMSYSERR_NOERROR, "48.000 kHz, 16 Bit, Stereo"},
      {WAVE_FORMAT_PCM, 1, 8000, 8000, 8, MMSYSERR_NOERROR, "8.000 kHz, 8 Bit, Mono"},
      {WAVE_FORMAT_IEEE_FLOAT, 6, 44100, 1058400, 32, MMSYSERR_NOERROR,
       "44.100 kHz, 32 Bit, 6 channels"},
      {0x0055, 2, 44100, 16000, 0, MMSYSERR_NOERROR, "128 kBit/s, 44.100 kHz, Stereo"},
      {0x704F, 1, 48000, 12000, 0, MMSYSERR_NOERROR, "96 kBit/s, 48.000 kHz, Mono"},
      {0x566F, 2, 48000, 0, 0, MMSYSERR_NOERROR, "48.000 kHz, Stereo"},
      {0x00FF, 2, 22050, 4000, 0, MMSYSERR_NOERROR, "32 kBit/s, 22.050 kHz, Stereo"},
      {WAVE_FORMAT_PCM, 2, 48000, 192000, 0, ACMERR_NOTPOSSIBLE, ""},
      {WAVE_FORMAT_PCM, 0, 48000, 192000, 16, ACMERR_NOTPOSSIBLE, ""},
      {0x0055, 2, 0, 16000, 0, ACMERR_NOTPOSSIBLE, ""},
  };
  for (const DescribeCase& test : cases) {
    // cbSize is 0 and cbwfx is the whole record, so compressed tags pass the size check too.
    WAVEFORMATEX format = {test.tag, test.channels, test.rate, test.bytesPerSecond,
                           1,        test.bits,     0};
    ACMFORMATDETAILSA details = DetailsFor(&format, sizeof format);
    EXPECT_EQ(acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_FORMAT), test.result)
        << test.text;
    EXPECT_STREQ(details.szFormat, test.text);
  }
}

TEST(AcmFormatDetailsTest, RefusesBadRequestsWithEmptyText) {
  // Because cbSize is 4, a compressed format needs sizeof(WAVEFORMATEX) + 4 bytes. The block
  // copies the record and leaves room for those bytes.
  WAVEFORMATEX format = {0x0055, 2, 44100, 16000, 1, 0, 4};  // claims 4 extra bytes
  std::vector<BYTE> block(sizeof format + 4);
  std::memcpy(block.data(), &format, sizeof format);
  auto* withExtra = reinterpret_cast<WAVEFORMATEX*>(block.data());

  ACMFORMATDETAILSA details = DetailsFor(withExtra, static_cast<DWORD>(block.size()));
  EXPECT_EQ(acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_FORMAT), MMSYSERR_NOERROR);

  // Only the bare record is offered, which is 4 bytes short of what cbSize claims.
  details = DetailsFor(withExtra, sizeof format);  // extra bytes missing
  EXPECT_EQ(acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_FORMAT), MMSYSERR_INVALPARAM);
  EXPECT_STREQ(details.szFormat, "");

  details = DetailsFor(withExtra, static_cast<DWORD>(block.size()));
  // The record's tag is 0x0055, so this request no longer matches.
  details.dwFormatTag = WAVE_FORMAT_PCM;
  EXPECT_EQ(acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_FORMAT), MMSYSERR_INVALPARAM);
  EXPECT_STREQ(details.szFormat, "");

  details = DetailsFor(withExtra, static_cast<DWORD>(block.size()));
  // One byte under the platform's 152.
  details.cbStruct = kAcmFormatDetailsPlatformSize - 1;
  EXPECT_EQ(acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_FORMAT), MMSYSERR_INVALPARAM);

  details = DetailsFor(withExtra, static_cast<DWORD>(block.size()));
  // Only ACM_FORMATDETAILSF_FORMAT is accepted; the index query is refused.
  EXPECT_EQ(acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_INDEX), MMSYSERR_INVALFLAG);
  EXPECT_STREQ(details.szFormat, "");

  details = DetailsFor(withExtra, static_cast<DWORD>(block.size()));
  // Any non-null handle is refused. The record's address serves only to make the handle non-null.
  EXPECT_EQ(acmFormatDetailsA(reinterpret_cast<HACMDRIVER>(&details), &details,
                              ACM_FORMATDETAILSF_FORMAT),
            MMSYSERR_INVALHANDLE);

  details = DetailsFor(withExtra, static_cast<DWORD>(block.size()));
  details.pwfx = nullptr;
  EXPECT_EQ(acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_FORMAT), MMSYSERR_INVALPARAM);
  // With no record at all, the call refuses before writing anything.
  EXPECT_EQ(acmFormatDetailsA(nullptr, nullptr, ACM_FORMATDETAILSF_FORMAT), MMSYSERR_INVALPARAM);

  // PCM in the short record without cbSize is still described.
  WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  // 16 bytes is the short PCM record without cbSize. Only PCM may come this short.
  details = DetailsFor(&pcm, 16);
  EXPECT_EQ(acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_FORMAT), MMSYSERR_NOERROR);
  EXPECT_STREQ(details.szFormat, "44.100 kHz, 16 Bit, Stereo");
}

}  // namespace
}  // namespace velmora
