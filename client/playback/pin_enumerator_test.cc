/*
 * Tests the enumerator against two real output pins built over a fake owner, which counts the
 * references the pins pass on to it. Each test builds enumerators for some mix of present pins and
 * drives Next, Skip, Reset, Clone and QueryInterface. It checks the results by the letters of the
 * pins handed out. Names releases every pin it reads, so the owner's count comes back to what the
 * enumerators alone hold.
 */
#include "client/playback/pin_enumerator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/playback/output_pin.h"
#include "client/playback/testing/fake_pin_owner.h"
#include "client/playback/testing/stream_media_type.h"
#include "platform/media/media_guids.h"

namespace velmora::client {
namespace {

class PinEnumeratorTest : public ::testing::Test {
 protected:
  // The pins a filter has: which of the two exist.
  enum class Pins { kBoth, kVideoOnly, kAudioOnly, kNone };

  // The pins that Pins leaves out are passed as null, which the enumerator treats as absent.
  ComPtr<PinEnumerator> Enumerate(Pins pins) {
    IPin* video = pins == Pins::kBoth || pins == Pins::kVideoOnly ? videoPin_.Get() : nullptr;
    IPin* audio = pins == Pins::kBoth || pins == Pins::kAudioOnly ? audioPin_.Get() : nullptr;
    return PinEnumerator::Create(video, audio);
  }

  // "V" and "A" for the pins handed out, which are released again.
  std::string Names(IPin** pins, ULONG count) {
    std::string names;
    for (ULONG i = 0; i < count; ++i) {
      names += pins[i] == static_cast<IPin*>(videoPin_.Get())   ? "V"
               : pins[i] == static_cast<IPin*>(audioPin_.Get()) ? "A"
                                                                : "?";
      // Each pin from Next carries an added reference, and this gives it back.
      pins[i]->Release();
    }
    return names;
  }

  // Receives the reference each pin passes on, so the last test reads the enumerators' holdings
  // from it.
  FakePinOwner owner_;
  StreamMediaType videoType_{MEDIATYPE_Video, 88};
  StreamMediaType audioType_{MEDIATYPE_Audio, 18};
  ComPtr<OutputPin> videoPin_ = OutputPin::Create(&owner_, kVideoPinIdentifier, &videoType_.type);
  ComPtr<OutputPin> audioPin_ = OutputPin::Create(&owner_, kAudioPinIdentifier, &audioType_.type);
};

TEST_F(PinEnumeratorTest, NextHandsOutVideoBeforeAudio) {
  struct Step {
    ULONG count;
    HRESULT expected;
    std::string pins;
  };
  struct Case {
    const char* name;
    Pins pins;
    std::vector<Step> steps;
  };
  // The cases trace the position. In "one, then two", the first call leaves the position at 1, so
  // the second hands out only A, one short of 2, hence S_FALSE.
  const Case cases[] = {
      {"one at a time", Pins::kBoth, {{1, S_OK, "V"}, {1, S_OK, "A"}, {1, S_FALSE, ""}}},
      {"three at once", Pins::kBoth, {{3, S_FALSE, "VA"}, {1, S_FALSE, ""}}},
      {"two at once", Pins::kBoth, {{2, S_OK, "VA"}, {2, S_FALSE, ""}}},
      {"one, then two", Pins::kBoth, {{1, S_OK, "V"}, {2, S_FALSE, "A"}}},
      {"audio only", Pins::kAudioOnly, {{1, S_OK, "A"}, {1, S_FALSE, ""}}},
      {"audio only, two at once", Pins::kAudioOnly, {{2, S_FALSE, "A"}, {1, S_FALSE, ""}}},
      {"video only", Pins::kVideoOnly, {{1, S_OK, "V"}, {1, S_FALSE, ""}}},
      {"no pins", Pins::kNone, {{1, S_FALSE, ""}, {2, S_FALSE, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<PinEnumerator> enumerator = Enumerate(c.pins);
    ASSERT_TRUE(enumerator);
    for (const Step& step : c.steps) {
      // Three slots cover the largest count any step asks for.
      IPin* pins[3] = {};
      // 99 is no valid pin count, so the next check passes only when Next wrote the count it
      // handed out, 0 included.
      ULONG fetched = 99;
      EXPECT_EQ(enumerator->Next(step.count, pins, &fetched), step.expected);
      EXPECT_EQ(fetched, step.pins.size());
      EXPECT_EQ(Names(pins, fetched), step.pins);
    }
  }
}

TEST_F(PinEnumeratorTest, SkipStopsAtThePinCount) {
  struct Case {
    const char* name;
    Pins pins;
    ULONG skip;
    HRESULT expected;
    std::string rest;  // what Next(2) hands out afterwards
  };
  // "the largest count" reaches Skip as 0xFFFFFFFF and must stop at 2 rather than wrap; with audio
  // only, the limit is 1, so skipping 2 ends at 1 with S_FALSE.
  const Case cases[] = {
      {"nothing", Pins::kBoth, 0, S_OK, "VA"},
      {"the video pin", Pins::kBoth, 1, S_OK, "A"},
      {"both", Pins::kBoth, 2, S_OK, ""},
      {"five", Pins::kBoth, 5, S_FALSE, ""},
      {"the largest count", Pins::kBoth, 0xFFFFFFFF, S_FALSE, ""},
      {"the audio pin alone", Pins::kAudioOnly, 1, S_OK, ""},
      {"past the audio pin", Pins::kAudioOnly, 2, S_FALSE, ""},
      {"no pins", Pins::kNone, 1, S_FALSE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<PinEnumerator> enumerator = Enumerate(c.pins);
    EXPECT_EQ(enumerator->Skip(c.skip), c.expected);
    IPin* pins[2] = {};
    ULONG fetched = 0;
    // Next(2) is called whatever the position, and its result is left unchecked; only the pins it
    // hands out matter here.
    enumerator->Next(2, pins, &fetched);
    EXPECT_EQ(Names(pins, fetched), c.rest);
  }
}

TEST_F(PinEnumeratorTest, ResetAndCloneKeepOrRestartThePosition) {
  ComPtr<PinEnumerator> enumerator = Enumerate(Pins::kBoth);
  IPin* pins[2] = {};
  ULONG fetched = 0;
  ASSERT_EQ(enumerator->Next(1, pins, &fetched), S_OK);
  EXPECT_EQ(Names(pins, fetched), "V");

  ComPtr<IEnumPins> clone;
  // A non-null value that is never dereferenced, so the success below shows that Clone wrote the
  // clone over it.
  IEnumPins* raw = reinterpret_cast<IEnumPins*>(&fetched);
  EXPECT_EQ(enumerator->Clone(nullptr), E_POINTER);
  ASSERT_EQ(enumerator->Clone(&raw), S_OK);
  clone.Attach(raw);
  // The clone copied position 1, so it and the original each hand out only A, and each moves on
  // its own.
  EXPECT_EQ(clone->Next(2, pins, &fetched), S_FALSE);
  EXPECT_EQ(Names(pins, fetched), "A");
  EXPECT_EQ(enumerator->Next(2, pins, &fetched), S_FALSE);
  EXPECT_EQ(Names(pins, fetched), "A");

  EXPECT_EQ(enumerator->Reset(), S_OK);
  EXPECT_EQ(enumerator->Next(2, pins, &fetched), S_OK);
  EXPECT_EQ(Names(pins, fetched), "VA");
}

TEST_F(PinEnumeratorTest, NextChecksItsArguments) {
  ComPtr<PinEnumerator> enumerator = Enumerate(Pins::kBoth);
  IPin* pins[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(enumerator->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(enumerator->Next(0, pins, &fetched), E_INVALIDARG);
  EXPECT_EQ(enumerator->Next(2, pins, nullptr), E_INVALIDARG);
  EXPECT_EQ(enumerator->Next(1, pins, nullptr), S_OK);  // one pin needs no count back
  EXPECT_EQ(Names(pins, 1), "V");
}

TEST_F(PinEnumeratorTest, AnswersItsInterfaces) {
  ComPtr<PinEnumerator> enumerator = Enumerate(Pins::kBoth);
  for (const IID& iid : {IID_IUnknown, IID_IEnumPins}) {
    void* face = nullptr;
    ASSERT_EQ(enumerator->QueryInterface(iid, &face), S_OK);
    EXPECT_EQ(face, static_cast<IEnumPins*>(enumerator.Get()));
    static_cast<IEnumPins*>(face)->Release();
  }
  // The pointer starts out pointing at itself, so the check below shows that QueryInterface
  // cleared it on failure.
  void* face = &face;
  EXPECT_EQ(enumerator->QueryInterface(IID_IPin, &face), E_NOINTERFACE);
  EXPECT_EQ(face, nullptr);
  EXPECT_EQ(enumerator->QueryInterface(IID_IEnumPins, nullptr), E_POINTER);
}

TEST_F(PinEnumeratorTest, EveryReferenceHoldsEachPinAndSoTheFilter) {
  ASSERT_EQ(owner_.references(), 0);  // the filter's own pin references add none
  ComPtr<PinEnumerator> both = Enumerate(Pins::kBoth);
  // Two pins and one enumerator reference: each pin passes its added reference to the owner,
  // giving 2, and a second enumerator reference makes 4.
  EXPECT_EQ(owner_.references(), 2);
  both->AddRef();
  EXPECT_EQ(owner_.references(), 4);
  both->Release();
  EXPECT_EQ(owner_.references(), 2);

  ComPtr<IEnumPins> clone;
  ASSERT_EQ(both->Clone(clone.Put()), S_OK);
  // The clone starts with its own reference on both pins, adding 2.
  EXPECT_EQ(owner_.references(), 4);
  IPin* pin = nullptr;
  ASSERT_EQ(clone->Next(1, &pin, nullptr), S_OK);
  EXPECT_EQ(owner_.references(), 5);  // the pin handed out
  pin->Release();
  clone.Reset();
  both.Reset();
  EXPECT_EQ(owner_.references(), 0);

  ComPtr<PinEnumerator> audioOnly = Enumerate(Pins::kAudioOnly);
  EXPECT_EQ(owner_.references(), 1);
  audioOnly.Reset();
  EXPECT_EQ(owner_.references(), 0);
}

}  // namespace
}  // namespace velmora::client
