// The grabber pair with the real sample grabber filter registered: both grabbers are made and
// each accepts only the streams of its own major type.
#include <gtest/gtest.h>

#include "platform/com/com_ptr.h"
#include "platform/media/enum_pins.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_subtype.h"
#include "platform/media/pin.h"
#include "platform/media/sample_grabber_filter.h"
#include "server/capture/grabber_pair.h"

namespace velmora::server {
namespace {

// Zero-initialises the whole structure, so every field besides the two GUIDs is empty (the format
// block pointer included) before the major type and subtype that QueryAccept will judge are set.
AM_MEDIA_TYPE MakeType(const GUID& major, const GUID& sub) {
  AM_MEDIA_TYPE type = {};
  type.majortype = major;
  type.subtype = sub;
  return type;
}

// The grabber's input pin: the first pin of the input direction.
ComPtr<IPin> InputPinOf(IBaseFilter* filter) {
  // Walks the filter's pins in enumeration order and returns the first one whose direction is
  // input; the result is null when the pins cannot be enumerated or none is an input.
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Put()))) return nullptr;
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
    // Starts at output, so a pin whose QueryDirection fails is skipped rather than taken for the
    // input.
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT) return pin;
  }
  return nullptr;
}

TEST(GrabberPairRealTest, CreatesBothGrabbersEachRestrictedToItsMajorType) {
  // The class must be registered first: without it CreateGrabberPair returns null, as the other
  // grabber pair test shows.
  ASSERT_EQ(RegisterSampleGrabber(), S_OK);
  GrabberPair* pair = CreateGrabberPair();
  ASSERT_NE(pair, nullptr);
  ASSERT_NE(pair->videoGrabber, nullptr);
  ASSERT_NE(pair->audioGrabber, nullptr);
  ASSERT_NE(pair->videoGrabberControl, nullptr);
  ASSERT_NE(pair->audioGrabberControl, nullptr);
  EXPECT_NE(pair->videoCallback, nullptr);
  EXPECT_NE(pair->audioCallback, nullptr);
  // The channel stays null until OpenBroadcastChannel is called on the pair.
  EXPECT_EQ(pair->channel, nullptr);

  const AM_MEDIA_TYPE h264 =
      MakeType(MEDIATYPE_Video, MediaSubtypeFromFourcc(MakeFourcc('H', '2', '6', '4')));
  const AM_MEDIA_TYPE yuy2 =
      MakeType(MEDIATYPE_Video, MediaSubtypeFromFourcc(MakeFourcc('Y', 'U', 'Y', '2')));
  const AM_MEDIA_TYPE pcm = MakeType(MEDIATYPE_Audio, MediaSubtypeFromWaveFormatTag(1));
  const AM_MEDIA_TYPE aac = MakeType(MEDIATYPE_Audio, MediaSubtypeFromWaveFormatTag(0x00FF));
  struct Case {
    const char* name;
    IBaseFilter* grabber;
    const AM_MEDIA_TYPE* type;
    bool accepted;
  };
  // Each grabber gets two subtypes of its own major type, which it must accept, and one of the
  // other major type, which it must refuse.
  const Case cases[] = {
      {"video grabber, H.264", pair->videoGrabber, &h264, true},
      {"video grabber, YUY2", pair->videoGrabber, &yuy2, true},
      {"video grabber, PCM", pair->videoGrabber, &pcm, false},
      {"audio grabber, PCM", pair->audioGrabber, &pcm, true},
      {"audio grabber, AAC", pair->audioGrabber, &aac, true},
      {"audio grabber, H.264", pair->audioGrabber, &h264, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IPin> input = InputPinOf(c.grabber);
    ASSERT_TRUE(input);
    // For a type it refuses, QueryAccept answers S_FALSE, not a failure code.
    EXPECT_EQ(input->QueryAccept(c.type), c.accepted ? S_OK : S_FALSE);
  }

  // Nothing is connected yet: neither grabber has a media type to announce.
  for (ISampleGrabber* control : {pair->videoGrabberControl, pair->audioGrabberControl}) {
    AM_MEDIA_TYPE type = {};
    // Before any pin connection the grabbers report VFW_E_NOT_CONNECTED instead of filling in the
    // type.
    EXPECT_EQ(control->GetConnectedMediaType(&type), VFW_E_NOT_CONNECTED);
  }
  DestroyGrabberPair(pair);
}

}  // namespace
}  // namespace velmora::server
