/*
 * Tests the enumerator through OutputPin::EnumMediaTypes, using a fixture that builds a video pin
 * and an audio pin over a FakePinOwner and their stream type records. The tests cover how Next
 * hands out a deep copy once per Reset, how Skip counts, that Clone keeps the done mark, how bad
 * arguments are refused, and which interfaces answer. They also check that the enumerator's
 * references on the pin reach the owner. Each copy that is handed out is freed with
 * DeleteMediaType.
 */
#include "client/playback/media_type_enumerator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/playback/output_pin.h"
#include "client/playback/testing/fake_pin_owner.h"
#include "client/playback/testing/stream_media_type.h"
#include "platform/media/media_guids.h"

namespace velmora::client {
namespace {

class MediaTypeEnumeratorTest : public ::testing::Test {
 protected:
  ComPtr<IEnumMediaTypes> Enumerate(OutputPin* pin) {
    ComPtr<IEnumMediaTypes> enumerator;
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value; on failure the enumerator comes back empty.
    EXPECT_EQ(pin->EnumMediaTypes(enumerator.Put()), S_OK);
    return enumerator;
  }

  // Checks that `copy` is a deep copy of `record` and frees it.
  static void ExpectCopyAndFree(AM_MEDIA_TYPE* copy, const AM_MEDIA_TYPE& record) {
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &record);
    EXPECT_EQ(copy->majortype, record.majortype);
    EXPECT_EQ(copy->subtype, record.subtype);
    EXPECT_EQ(copy->bFixedSizeSamples, record.bFixedSizeSamples);
    EXPECT_EQ(copy->bTemporalCompression, record.bTemporalCompression);
    EXPECT_EQ(copy->lSampleSize, record.lSampleSize);
    EXPECT_EQ(copy->formattype, record.formattype);
    EXPECT_EQ(copy->pUnk, nullptr);
    EXPECT_EQ(copy->cbFormat, record.cbFormat);
    if (record.cbFormat == 0) {
      EXPECT_EQ(copy->pbFormat, nullptr);
    } else {
      ASSERT_NE(copy->pbFormat, nullptr);
      // The block must be a separate allocation with equal bytes, or DeleteMediaType on the copy
      // would free the pin's own record.
      EXPECT_NE(copy->pbFormat, record.pbFormat);
      EXPECT_EQ(std::memcmp(copy->pbFormat, record.pbFormat, record.cbFormat), 0);
    }
    DeleteMediaType(copy);
  }

  // Declared before the pins, so the owner is built before them and destroyed after them.
  FakePinOwner owner_;
  StreamMediaType videoType_{MEDIATYPE_Video, 88};
  StreamMediaType audioType_{MEDIATYPE_Audio, 0};
  ComPtr<OutputPin> videoPin_ = OutputPin::Create(&owner_, kVideoPinIdentifier, &videoType_.type);
  ComPtr<OutputPin> audioPin_ = OutputPin::Create(&owner_, kAudioPinIdentifier, &audioType_.type);
};

TEST_F(MediaTypeEnumeratorTest, NextHandsOutOneCopyUntilReset) {
  struct Case {
    const char* name;
    OutputPin* pin;
    const AM_MEDIA_TYPE* record;
  };
  const Case cases[] = {
      {"with a format block", videoPin_.Get(), &videoType_.type},
      {"without one", audioPin_.Get(), &audioType_.type},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IEnumMediaTypes> enumerator = Enumerate(c.pin);
    AM_MEDIA_TYPE* types[2] = {};
    // fetched starts at neither 0 nor 1, so both checks show that Next wrote it.
    ULONG fetched = 99;
    ASSERT_EQ(enumerator->Next(1, types, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    ExpectCopyAndFree(types[0], *c.record);
    // Cleared, so the next check shows that a Next returning S_FALSE writes nothing into the
    // array.
    types[0] = nullptr;
    EXPECT_EQ(enumerator->Next(1, types, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(types[0], nullptr);

    EXPECT_EQ(enumerator->Reset(), S_OK);
    // After Reset the type is available again, and asking for two returns the one with fetched 1.
    EXPECT_EQ(enumerator->Next(2, types, &fetched), S_FALSE);  // fewer than asked for
    EXPECT_EQ(fetched, 1u);
    ExpectCopyAndFree(types[0], *c.record);
  }
}

TEST_F(MediaTypeEnumeratorTest, SkipFollowsTheCountGiven) {
  struct Case {
    const char* name;
    std::vector<ULONG> skips;
    std::vector<HRESULT> expected;
    HRESULT next;  // Next(1) afterwards
  };
  // Trace of the last case: Skip(5) ends the enumeration with S_FALSE, Skip(0) is S_OK and changes
  // nothing, so Next still finds it done.
  const Case cases[] = {
      {"nothing", {0}, {S_OK}, S_OK},
      {"the type", {1}, {S_OK}, S_FALSE},
      {"the type twice", {1, 1}, {S_OK, S_FALSE}, S_FALSE},
      {"more than there is", {2}, {S_FALSE}, S_FALSE},
      {"nothing after the end", {5, 0}, {S_FALSE, S_OK}, S_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IEnumMediaTypes> enumerator = Enumerate(videoPin_.Get());
    for (size_t i = 0; i < c.skips.size(); ++i) {
      EXPECT_EQ(enumerator->Skip(c.skips[i]), c.expected[i]) << "skip " << i;
    }
    AM_MEDIA_TYPE* type = nullptr;
    EXPECT_EQ(enumerator->Next(1, &type, nullptr), c.next);
    DeleteMediaType(type);
  }
}

TEST_F(MediaTypeEnumeratorTest, CloneCarriesTheDoneMark) {
  ComPtr<IEnumMediaTypes> enumerator = Enumerate(videoPin_.Get());
  ASSERT_EQ(enumerator->Skip(1), S_OK);
  ComPtr<IEnumMediaTypes> clone;
  EXPECT_EQ(enumerator->Clone(nullptr), E_POINTER);
  ASSERT_EQ(enumerator->Clone(clone.Put()), S_OK);
  // Reset reaches only the original; the clone kept its own copy of the done mark, so it still
  // answers S_FALSE while the original hands out the type.
  ASSERT_EQ(enumerator->Reset(), S_OK);  // does not reach the clone
  AM_MEDIA_TYPE* type = nullptr;
  EXPECT_EQ(clone->Next(1, &type, nullptr), S_FALSE);
  EXPECT_EQ(enumerator->Next(1, &type, nullptr), S_OK);
  DeleteMediaType(type);
}

TEST_F(MediaTypeEnumeratorTest, NextChecksItsArguments) {
  ComPtr<IEnumMediaTypes> enumerator = Enumerate(videoPin_.Get());
  AM_MEDIA_TYPE* types[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(enumerator->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(enumerator->Next(0, types, &fetched), E_INVALIDARG);
  EXPECT_EQ(enumerator->Next(2, types, nullptr), E_INVALIDARG);
  // A rejected call must leave the output array untouched.
  EXPECT_EQ(types[0], nullptr);
  EXPECT_EQ(enumerator->Next(1, types, nullptr), S_OK);
  DeleteMediaType(types[0]);
}

TEST_F(MediaTypeEnumeratorTest, AnswersItsInterfaces) {
  ComPtr<IEnumMediaTypes> enumerator = Enumerate(videoPin_.Get());
  for (const IID& iid : {IID_IUnknown, IID_IEnumMediaTypes}) {
    void* face = nullptr;
    ASSERT_EQ(enumerator->QueryInterface(iid, &face), S_OK);
    EXPECT_EQ(face, enumerator.Get());
    static_cast<IEnumMediaTypes*>(face)->Release();
  }
  // face starts non-null (its own address), so the check below shows that a refused QueryInterface
  // clears it.
  void* face = &face;
  EXPECT_EQ(enumerator->QueryInterface(IID_IPin, &face), E_NOINTERFACE);
  EXPECT_EQ(face, nullptr);
}

TEST_F(MediaTypeEnumeratorTest, EveryReferenceHoldsThePinAndSoTheFilter) {
  ASSERT_EQ(owner_.references(), 0);
  ComPtr<IEnumMediaTypes> enumerator = Enumerate(videoPin_.Get());
  // The reference that videoPin_ holds is the pin's first and adds nothing on the owner; the
  // enumerator's reference on the pin is the first one counted there.
  EXPECT_EQ(owner_.references(), 1);
  enumerator->AddRef();
  EXPECT_EQ(owner_.references(), 2);
  enumerator->Release();
  ComPtr<IEnumMediaTypes> clone;
  ASSERT_EQ(enumerator->Clone(clone.Put()), S_OK);
  // The extra AddRef was released again, and the clone adds one reference on the pin and so one on
  // the owner: 1 + 1 = 2.
  EXPECT_EQ(owner_.references(), 2);
  clone.Reset();
  enumerator.Reset();
  // Dropping the clone and the enumerator releases both pin references and so both owner
  // references.
  EXPECT_EQ(owner_.references(), 0);
}

}  // namespace
}  // namespace velmora::client
