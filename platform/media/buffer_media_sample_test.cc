/*
 * Tests BufferMediaSample through its IMediaSample methods. It covers the starting state, the
 * three marks, sample and media times, the bounds on actual length, the copying of media types,
 * how the factories own or share bytes, and QueryInterface. Each test holds its samples in
 * ComPtrs, so they are released when the test ends.
 */
#include "platform/media/buffer_media_sample.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/media/media_guids.h"

namespace velmora {
namespace {

TEST(BufferMediaSampleTest, StartsWithFullLengthAndNoMarks) {
  ComPtr<BufferMediaSample> sample = BufferMediaSample::Create(100);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->GetSize(), 100);
  EXPECT_EQ(sample->GetActualDataLength(), 100);
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample->IsPreroll(), S_FALSE);
  EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
  REFERENCE_TIME start = 0, end = 0;
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample->GetMediaTime(&start, &end), VFW_E_MEDIA_TIME_NOT_SET);
  // The pointer is preset to a non-null value, so a null afterwards shows that GetMediaType wrote
  // it.
  AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  EXPECT_EQ(type, nullptr);
  BYTE* data = nullptr;
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  // Create hands out a zeroed buffer.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(data[i], 0);
}

TEST(BufferMediaSampleTest, MarksAreSetAndCleared) {
  ComPtr<BufferMediaSample> sample = BufferMediaSample::Create(1);
  struct Mark {
    HRESULT (BufferMediaSample::*set)(BOOL);
    HRESULT (BufferMediaSample::*is)();
  };
  const Mark marks[] = {
      {&BufferMediaSample::SetSyncPoint, &BufferMediaSample::IsSyncPoint},
      {&BufferMediaSample::SetPreroll, &BufferMediaSample::IsPreroll},
      {&BufferMediaSample::SetDiscontinuity, &BufferMediaSample::IsDiscontinuity},
  };
  for (const Mark& mark : marks) {
    EXPECT_EQ((sample.Get()->*mark.set)(7), S_OK);  // any non-zero BOOL is true
    // The Is methods answer S_OK or S_FALSE rather than a bool.
    EXPECT_EQ((sample.Get()->*mark.is)(), S_OK);
    EXPECT_EQ((sample.Get()->*mark.set)(0), S_OK);
    EXPECT_EQ((sample.Get()->*mark.is)(), S_FALSE);
  }
}

TEST(BufferMediaSampleTest, TimesFollowWhatWasSet) {
  struct Case {
    const char* name;
    bool setStart;
    bool setEnd;
    HRESULT expected;
    REFERENCE_TIME end;
  };
  // One sample serves every case, so each SetTime must replace the times set before it. "start
  // only" yields VFW_S_NO_STOP_TIME with end 301, one past the start. In the failing cases gotEnd
  // stays -1, which shows nothing was written. An end given without a start counts as no time at
  // all.
  const Case cases[] = {
      {"both", true, true, S_OK, 700},
      {"start only", true, false, VFW_S_NO_STOP_TIME, 301},
      {"cleared", false, false, VFW_E_SAMPLE_TIME_NOT_SET, -1},
      {"end without start", false, true, VFW_E_SAMPLE_TIME_NOT_SET, -1},
  };
  ComPtr<BufferMediaSample> sample = BufferMediaSample::Create(1);
  for (const Case& c : cases) {
    REFERENCE_TIME start = 300, end = 700;
    ASSERT_EQ(sample->SetTime(c.setStart ? &start : nullptr, c.setEnd ? &end : nullptr), S_OK);
    REFERENCE_TIME gotStart = -1, gotEnd = -1;
    EXPECT_EQ(sample->GetTime(&gotStart, &gotEnd), c.expected) << c.name;
    EXPECT_EQ(gotEnd, c.end) << c.name;
    if (SUCCEEDED(c.expected)) {
      EXPECT_EQ(gotStart, 300) << c.name;
    }
  }
  // Both outputs null is refused with E_POINTER.
  EXPECT_EQ(sample->GetTime(nullptr, nullptr), E_POINTER);

  LONGLONG start = 5, end = 9;
  // Unlike SetTime, SetMediaTime refuses a start without an end.
  EXPECT_EQ(sample->SetMediaTime(&start, nullptr), E_POINTER);
  EXPECT_EQ(sample->SetMediaTime(&start, &end), S_OK);
  LONGLONG gotStart = 0, gotEnd = 0;
  EXPECT_EQ(sample->GetMediaTime(&gotStart, &gotEnd), S_OK);
  EXPECT_EQ(gotStart, 5);
  EXPECT_EQ(gotEnd, 9);
  // Both null clears the media times.
  EXPECT_EQ(sample->SetMediaTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample->GetMediaTime(&gotStart, &gotEnd), VFW_E_MEDIA_TIME_NOT_SET);
}

TEST(BufferMediaSampleTest, ActualLengthStaysWithinTheBuffer) {
  ComPtr<BufferMediaSample> sample = BufferMediaSample::Create(10);
  const struct {
    LONG length;
    HRESULT expected;
  } cases[] = {{0, S_OK}, {10, S_OK}, {11, VFW_E_BUFFER_OVERFLOW}, {-1, VFW_E_BUFFER_OVERFLOW}};
  for (const auto& c : cases) {
    // The length is reset to 4 before each case, so a refused value can be seen to leave it at 4.
    // Only 0 through 10 fit the 10-byte buffer.
    ASSERT_EQ(sample->SetActualDataLength(4), S_OK);
    EXPECT_EQ(sample->SetActualDataLength(c.length), c.expected) << c.length;
    EXPECT_EQ(sample->GetActualDataLength(), c.expected == S_OK ? c.length : 4) << c.length;
  }
}

TEST(BufferMediaSampleTest, MediaTypeIsCopiedInAndOut) {
  ComPtr<BufferMediaSample> sample = BufferMediaSample::Create(1);
  BYTE format[3] = {1, 2, 3};
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Video;
  type.cbFormat = sizeof format;
  type.pbFormat = format;
  ASSERT_EQ(sample->SetMediaType(&type), S_OK);
  // Changing the caller's bytes after the set must not show in what the sample hands back.
  format[0] = 9;  // the sample kept its own copy
  AM_MEDIA_TYPE* got = nullptr;
  ASSERT_EQ(sample->GetMediaType(&got), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->majortype, MEDIATYPE_Video);
  ASSERT_EQ(got->cbFormat, 3u);
  EXPECT_EQ(got->pbFormat[0], 1);
  // GetMediaType hands out its own copy, which the caller frees.
  DeleteMediaType(got);
  EXPECT_EQ(sample->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
}

TEST(BufferMediaSampleTest, WrapAndCopyOfShareOrOwnTheBytes) {
  std::vector<BYTE> bytes = {1, 2, 3, 4};
  ComPtr<BufferMediaSample> wrapped = BufferMediaSample::Wrap(bytes.data(), 4);
  ASSERT_TRUE(wrapped);
  BYTE* data = nullptr;
  wrapped->GetPointer(&data);
  // Wrap shares the caller's bytes: the pointer is the vector's own.
  EXPECT_EQ(data, bytes.data());

  ComPtr<BufferMediaSample> copied = BufferMediaSample::CopyOf(bytes);
  ASSERT_TRUE(copied);
  copied->GetPointer(&data);
  EXPECT_NE(data, bytes.data());
  EXPECT_EQ(copied->GetActualDataLength(), 4);
  EXPECT_EQ(std::vector<BYTE>(data, data + 4), bytes);

  EXPECT_FALSE(BufferMediaSample::Create(-1));
  EXPECT_FALSE(BufferMediaSample::Wrap(nullptr, 1));
  // A null pointer with size 0 is a valid wrap, and an empty CopyOf goes through Create(0).
  EXPECT_TRUE(BufferMediaSample::Wrap(nullptr, 0));
  EXPECT_TRUE(BufferMediaSample::CopyOf({}));
}

TEST(BufferMediaSampleTest, AnswersItsInterfacesOnly) {
  ComPtr<BufferMediaSample> sample = BufferMediaSample::Create(1);
  ComPtr<IMediaSample> asSample;
  EXPECT_EQ(sample->QueryInterface(IID_IMediaSample, asSample.PutVoid()), S_OK);
  // QueryInterface returns the sample's IMediaSample pointer itself.
  EXPECT_EQ(asSample.Get(), static_cast<IMediaSample*>(sample.Get()));
  ComPtr<IUnknown> asUnknown;
  EXPECT_EQ(sample->QueryInterface(IID_IUnknown, asUnknown.PutVoid()), S_OK);
  // MEDIATYPE_Video is a GUID that no interface of the sample answers to. The failure must also
  // leave the output null, which the next check shows.
  EXPECT_EQ(sample->QueryInterface(MEDIATYPE_Video, asUnknown.PutVoid()), E_NOINTERFACE);
  EXPECT_FALSE(asUnknown);
  EXPECT_EQ(sample->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

}  // namespace
}  // namespace velmora
