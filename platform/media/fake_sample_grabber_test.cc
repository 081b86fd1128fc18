/*
 * Tests FakeSampleGrabber against a RecordingCallback. The tests check that the connected type is
 * deep-copied, that Push dispatches to SampleCB or BufferCB by mode, that the grabber counts
 * references on its callback, and that it reports the settings it was given.
 */
#include "platform/media/testing/fake_sample_grabber.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/media/buffer_media_sample.h"
#include "platform/media/media_guids.h"

namespace velmora {
namespace {

// Records what the grabber hands to it.
class RecordingCallback final : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(const IID&, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  // The count is a plain counter rather than a lifetime, so tests can read how many references the
  // grabber holds.
  ULONG AddRef() override { return ++count; }
  ULONG Release() override { return --count; }
  HRESULT SampleCB(double sampleTime, IMediaSample* sample) override {
    times.push_back(sampleTime);
    samples.push_back(sample);
    return S_OK;
  }
  HRESULT BufferCB(double sampleTime, BYTE* buffer, LONG length) override {
    times.push_back(sampleTime);
    buffers.emplace_back(buffer, buffer + length);
    // BufferCB returns S_FALSE, unlike SampleCB, so a test can see that Push hands back the
    // callback's own result.
    return S_FALSE;
  }

  // Starts at 1 for the stack owner; every reference the grabber takes adds one.
  ULONG count = 1;
  std::vector<double> times;
  std::vector<IMediaSample*> samples;
  std::vector<std::vector<BYTE>> buffers;
};

TEST(FakeSampleGrabberTest, ConnectedTypeIsCopiedOut) {
  ComPtr<FakeSampleGrabber> grabber = FakeSampleGrabber::Create();
  AM_MEDIA_TYPE type = {};
  EXPECT_EQ(grabber->GetConnectedMediaType(&type), VFW_E_NOT_CONNECTED);

  BYTE format[2] = {7, 8};
  AM_MEDIA_TYPE connected = {};
  connected.majortype = MEDIATYPE_Audio;
  connected.cbFormat = 2;
  connected.pbFormat = format;
  ASSERT_EQ(grabber->SetConnectedMediaType(&connected), S_OK);
  ASSERT_EQ(grabber->GetConnectedMediaType(&type), S_OK);
  EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
  ASSERT_EQ(type.cbFormat, 2u);
  // A different pointer shows that the grabber copied the format block, so FreeMediaType frees its
  // copy and not the stack array.
  EXPECT_NE(type.pbFormat, format);
  EXPECT_EQ(type.pbFormat[1], 8);
  FreeMediaType(type);

  // Passing null clears the connected type, after which GetConnectedMediaType reports not
  // connected again.
  ASSERT_EQ(grabber->SetConnectedMediaType(nullptr), S_OK);
  EXPECT_EQ(grabber->GetConnectedMediaType(&type), VFW_E_NOT_CONNECTED);
}

TEST(FakeSampleGrabberTest, PushCallsTheInstalledCallbackInItsMode) {
  ComPtr<FakeSampleGrabber> grabber = FakeSampleGrabber::Create();
  ComPtr<BufferMediaSample> sample = BufferMediaSample::CopyOf(std::vector<uint8_t>{1, 2, 3});
  // Only 2 of the 3 bytes count as data, so BufferCB must receive {1, 2}.
  sample->SetActualDataLength(2);
  EXPECT_EQ(grabber->Push(sample.Get()), S_FALSE);  // no callback yet

  RecordingCallback callback;
  ASSERT_EQ(grabber->SetCallback(&callback, 0), S_OK);
  // 2 is the stack owner plus the one reference the grabber took.
  EXPECT_EQ(callback.count, 2u);
  EXPECT_EQ(grabber->Push(sample.Get(), 1.5), S_OK);
  ASSERT_EQ(callback.samples.size(), 1u);
  EXPECT_EQ(callback.samples[0], sample.Get());
  EXPECT_EQ(callback.times[0], 1.5);

  ASSERT_EQ(grabber->SetCallback(&callback, 1), S_OK);
  // Installing the same callback again leaves the count at 2, so the grabber still holds only one
  // reference.
  EXPECT_EQ(callback.count, 2u);
  EXPECT_EQ(grabber->Push(sample.Get()), S_FALSE);  // BufferCB's own result
  ASSERT_EQ(callback.buffers.size(), 1u);
  EXPECT_EQ(callback.buffers[0], (std::vector<BYTE>{1, 2}));

  // Mode 2 is rejected, and the previous mode 1 stays in force.
  EXPECT_EQ(grabber->SetCallback(&callback, 2), E_INVALIDARG);
  EXPECT_EQ(grabber->CallbackMode(), 1);
  ASSERT_EQ(grabber->SetCallback(nullptr, 0), S_OK);
  EXPECT_EQ(callback.count, 1u);
  EXPECT_FALSE(grabber->Callback());
}

TEST(FakeSampleGrabberTest, ReportsWhatWasSet) {
  ComPtr<FakeSampleGrabber> grabber = FakeSampleGrabber::Create();
  EXPECT_FALSE(grabber->MediaTypeSet());
  AM_MEDIA_TYPE restriction = {};
  restriction.majortype = MEDIATYPE_Video;
  ASSERT_EQ(grabber->SetMediaType(&restriction), S_OK);
  EXPECT_TRUE(grabber->MediaTypeSet());
  AM_MEDIA_TYPE requested = {};
  ASSERT_EQ(grabber->RequestedMediaType(&requested), S_OK);
  EXPECT_EQ(requested.majortype, MEDIATYPE_Video);
  FreeMediaType(requested);
  grabber->SetOneShot(1);
  grabber->SetBufferSamples(1);
  EXPECT_TRUE(grabber->OneShot());
  EXPECT_TRUE(grabber->BufferSamples());

  RecordingCallback callback;
  grabber->SetCallback(&callback, 0);
  // Dropping the last ComPtr destroys the grabber, which must give back its reference on the
  // callback.
  grabber = nullptr;  // the grabber's end releases its callback
  EXPECT_EQ(callback.count, 1u);
}

}  // namespace
}  // namespace velmora
