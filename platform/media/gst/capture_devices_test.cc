/*
 * Tests the capture device list. UniqueDeviceNames and ChooseVideoFormat are checked directly
 * against tables of cases. The listing tests go through the system device enumerator, as a
 * settings dialog would, and check that each category ends with its synthetic source, that names
 * are unique and that every filter has a "Capture" pin. The last test starts a PulseAudio daemon
 * with null devices, expects only the null source beside the test tone, and records PCM from it
 * through a filter graph. The fixture registers the providers twice, so every listing also checks
 * that a repeat registration adds nothing.
 */
#include "platform/media/gst/capture_devices.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/com_ptr.h"
#include "platform/com/variant.h"
#include "platform/media/device_enumeration.h"
#include "platform/media/filter_graph_manager.h"
#include "platform/media/gst/testing/gst_handles.h"
#include "platform/media/gst/testing/pulse_null_devices.h"
#include "platform/media/gst/testing/recording_sink.h"
#include "platform/media/media_subtype.h"
#include "platform/media/system_device_enum.h"
#include "platform/media/wave_format.h"
#include "platform/media/wide_string.h"

namespace velmora {
namespace {

using testing::RecordingSink;

// Registered during static initialisation, so gtest runs the environment's set-up before any test
// in the binary.
const auto* const kGstEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::GstEnvironment);

TEST(UniqueDeviceNamesTest, TellsRepeatedNamesApart) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::vector<std::string> expected;
  };
  // The last named case mirrors ListCaptureDevices, where the synthetic name comes first and so
  // keeps its name.
  const Case cases[] = {
      {"distinct names stay", {"Camera", "Microphone"}, {"Camera", "Microphone"}},
      {"repeats are numbered in order",
       {"USB Camera", "USB Camera", "USB Camera"},
       {"USB Camera", "USB Camera (2)", "USB Camera (3)"}},
      {"a number a device carries is skipped",
       {"Mic", "Mic", "Mic (2)"},
       {"Mic", "Mic (3)", "Mic (2)"}},
      {"no name is an unknown device",
       {"", "Camera", ""},
       {"Unknown device", "Camera", "Unknown device (2)"}},
      {"the first holder keeps the name",
       {"Test Pattern", "Cam", "Test Pattern"},
       {"Test Pattern", "Cam", "Test Pattern (2)"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UniqueDeviceNames(c.names), c.expected);
  }
}

TEST(ChooseVideoFormatTest, PicksTheFormNearestToVgaAtThirty) {
  struct Case {
    // The expected format fields follow: size, rate, decodeJpeg and the caps asked of the device.
    const char* caps;  // null: no caps
    int width;
    int height;
    int rateNumerator;
    int rateDenominator;
    bool jpeg;
    // Empty means nothing is asked of the device.
    std::string deviceCaps;
  };
  // In the larger-only case, raw 1280x720 wins over JPEG 1920x1080 because JPEG is weighed only
  // when no raw form exists. In the I420 range case, width [1,4096] fixates to 640.
  const Case cases[] = {
      {"video/x-raw,format=YUY2,width=640,height=480,framerate=30/1;"
       "video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1",
       640, 480, 30, 1, false,
       "video/x-raw, width=(int)640, height=(int)480, framerate=(fraction)30/1"},
      // Larger than wanted only: the smallest, raw before JPEG.
      {"video/x-raw,format=YUY2,width=1280,height=720,framerate={ 30/1, 15/1 };"
       "image/jpeg,width=1920,height=1080,framerate=30/1",
       1280, 720, 30, 1, false,
       "video/x-raw, width=(int)1280, height=(int)720, framerate=(fraction)30/1"},
      {"image/jpeg,width=[ 160, 1920 ],height=[ 120, 1080 ],framerate=[ 1/1, 60/1 ]", 640, 480, 30,
       1, true, "image/jpeg, width=(int)640, height=(int)480, framerate=(fraction)30/1"},
      {"video/x-raw,format=I420,width=[ 1, 4096 ],height=[ 1, 2160 ],framerate=[ 0/1, 2147483647/1 "
       "]",
       640, 480, 30, 1, false,
       "video/x-raw, width=(int)640, height=(int)480, framerate=(fraction)30/1"},
      // Smaller only: the largest.
      {"video/x-raw,width=320,height=240,framerate=15/1;video/"
       "x-raw,width=176,height=144,framerate=30/1",
       320, 240, 15, 1, false,
       "video/x-raw, width=(int)320, height=(int)240, framerate=(fraction)15/1"},
      // Odd sizes are asked of the device as they are and scaled to even ones.
      {"video/x-raw,width=321,height=241,framerate=30000/1001", 320, 240, 30000, 1001, false,
       "video/x-raw, width=(int)321, height=(int)241, framerate=(fraction)30000/1001"},
      // Nothing usable: the defaults, any form.
      {nullptr, 640, 480, 30, 1, false, ""},
      {"ANY", 640, 480, 30, 1, false, ""},
      {"EMPTY", 640, 480, 30, 1, false, ""},
      {"video/x-bayer,width=640,height=480,framerate=30/1", 640, 480, 30, 1, false, ""},
      {"video/x-raw(memory:DMABuf),width=320,height=240,framerate=30/1", 640, 480, 30, 1, false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caps != nullptr ? c.caps : "(null)");
    // A null CapsPtr passes null straight to ChooseVideoFormat.
    testing::CapsPtr caps(c.caps != nullptr ? gst_caps_from_string(c.caps) : nullptr);
    const CaptureSourceOptions options = ChooseVideoFormat(caps.get());
    EXPECT_EQ(options.kind, CaptureKind::kVideo);
    EXPECT_EQ(options.width, c.width);
    EXPECT_EQ(options.height, c.height);
    EXPECT_EQ(options.frameRateNumerator, c.rateNumerator);
    EXPECT_EQ(options.frameRateDenominator, c.rateDenominator);
    EXPECT_EQ(options.decodeJpeg, c.jpeg);
    if (c.deviceCaps.empty()) {
      EXPECT_EQ(options.deviceCaps, "");
    } else {
      // Compared as parsed caps rather than as text, so field order and spacing need not match;
      // asked is checked first because a failed parse gives null.
      testing::CapsPtr asked(gst_caps_from_string(options.deviceCaps.c_str()));
      testing::CapsPtr expected(gst_caps_from_string(c.deviceCaps.c_str()));
      EXPECT_TRUE(asked && gst_caps_is_equal(asked.get(), expected.get())) << options.deviceCaps;
    }
  }
}

// Three bytes per wide unit plus one leave room for each unit's UTF-8 form and a terminator; the
// result is then cut to the converted length.
std::string Narrow(const OLECHAR* text) {
  std::string result(WideLength(text) * 3 + 1, '\0');
  result.resize(WideToUtf8(text, result.data(), result.size(), '?'));
  return result;
}

// One listed device: its friendly name and the filter its moniker bound to.
struct Listed {
  std::string name;
  ComPtr<IBaseFilter> filter;
};

// The category as the settings dialog lists it: through CoCreateInstance(CLSID_SystemDeviceEnum),
// every moniker that binds to a filter with its "FriendlyName".
std::vector<Listed> ListThroughEnumerator(const CLSID& category) {
  std::vector<Listed> listed;
  ComPtr<ICreateDevEnum> devices;
  CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                   devices.PutVoid());
  // A failed CoCreateInstance leaves devices null and the list empty.
  if (!devices) return listed;
  ComPtr<IEnumMoniker> monikers;
  // Any result but S_OK, including S_FALSE for an empty category, yields an empty list.
  if (devices->CreateClassEnumerator(category, monikers.Put(), 0) != S_OK) return listed;
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
    ComPtr<IBaseFilter> filter;
    moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid());
    // Monikers that bind to no filter or no property bag are skipped rather than failing the
    // listing.
    if (!filter) continue;
    ComPtr<IPropertyBag> bag;
    moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid());
    if (!bag) continue;
    VARIANT name;
    VariantInit(&name);
    // Setting vt to VT_BSTR asks Read for a string.
    name.vt = VT_BSTR;
    if (bag->Read(u"FriendlyName", &name, nullptr) == S_OK) {
      listed.push_back({Narrow(name.bstrVal), filter});
    }
    // Frees the BSTR, whether or not Read succeeded.
    VariantClear(&name);
  }
  return listed;
}

class CaptureDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The enumerator is registered before the capture providers it will list.
    ASSERT_EQ(RegisterSystemDeviceEnum(), S_OK);
    // Twice: the second registration must not list every device again.
    ASSERT_EQ(RegisterCaptureDevices(), S_OK);
    ASSERT_EQ(RegisterCaptureDevices(), S_OK);
  }
};

TEST_F(CaptureDevicesTest, ListsEndWithTheSyntheticSourcesUnderUniqueNames) {
  struct Case {
    CLSID category;
    const char* last;
  };
  for (const Case& c : {Case{CLSID_VideoInputDeviceCategory, kTestPatternName},
                        Case{CLSID_AudioInputDeviceCategory, kTestToneName}}) {
    SCOPED_TRACE(c.last);
    const std::vector<Listed> listed = ListThroughEnumerator(c.category);
    // Never empty, since ListCaptureDevices appends the synthetic source even when no device is
    // found.
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back().name, c.last);
    std::set<std::string> names;
    for (const Listed& item : listed) {
      // A duplicate here would mean either unnumbered names or a provider registered twice.
      EXPECT_TRUE(names.insert(item.name).second) << "listed twice: " << item.name;
      ComPtr<IPin> capture;
      // Every listed filter, real or synthetic, must expose a "Capture" pin.
      EXPECT_EQ(item.filter->FindPin(u"Capture", capture.Put()), S_OK) << item.name;
    }
  }
}

// The real Audio/Source: a PulseAudio daemon of the test's own with a null source.
TEST_F(CaptureDevicesTest, PulseAudioNullSourceIsListedAndDeliversPcm) {
  // Skipped rather than failed when no pulseaudio binary is found.
  if (testing::PulseNullDevices::FindDaemon().empty()) {
    GTEST_SKIP() << "pulseaudio is not installed (scripts/setup installs it)";
  }
  testing::PulseNullDevices daemon;
  ASSERT_TRUE(daemon.Start()) << daemon.error();

  const std::vector<Listed> listed = ListThroughEnumerator(CLSID_AudioInputDeviceCategory);
  std::vector<const Listed*> devices;
  for (const Listed& item : listed) {
    // Everything but the test tone comes from the daemon.
    if (item.name != kTestToneName) devices.push_back(&item);
  }
  // The null source, and not the null sink's monitor.
  ASSERT_EQ(devices.size(), 1u) << "listed: " << listed.size();
  // A name containing "Monitor" would mean the sink's monitor got past IsMonitorOfOutput.
  EXPECT_EQ(devices[0]->name.find("Monitor"), std::string::npos) << devices[0]->name;

  ComPtr<FilterGraphManager> graph = FilterGraphManager::Create();
  ComPtr<RecordingSink> sink = RecordingSink::Create();
  ASSERT_TRUE(graph && sink);
  ASSERT_EQ(graph->AddFilter(devices[0]->filter.Get(), u"Audio Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.Get(), u"Recorder"), S_OK);
  ComPtr<IPin> capture;
  ASSERT_EQ(devices[0]->filter->FindPin(u"Capture", capture.Put()), S_OK);
  // Connected without a proposed media type; the type agreed on is read back and must be PCM.
  ASSERT_EQ(graph->ConnectDirect(capture.Get(), sink->input(), nullptr), S_OK);
  AM_MEDIA_TYPE type = {};
  ASSERT_EQ(capture->ConnectionMediaType(&type), S_OK);
  EXPECT_EQ(type.subtype, MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_PCM));
  // Releases what ConnectionMediaType filled in.
  FreeMediaType(type);

  ASSERT_EQ(graph->Run(), S_OK);
  // Uses EXPECT rather than ASSERT, so the graph is still stopped if the samples never come.
  EXPECT_TRUE(sink->WaitForSamples(5));
  EXPECT_EQ(graph->Stop(), S_OK);
  const std::vector<RecordingSink::Sample> samples = sink->Samples();
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(samples[i].size, 0);
    // Worked: a frame is 2 channels of 2 bytes, so every sample size is a multiple of 4.
    EXPECT_EQ(samples[i].size % 4, 0);  // whole 16-bit stereo frames
    EXPECT_TRUE(samples[i].timed);
    if (i > 0) {
      // Start times must rise strictly from one sample to the next.
      EXPECT_GT(samples[i].start, samples[i - 1].start);
    }
  }
  // Releases the graph here, ahead of the sink and the daemon, which go at the end of the scope.
  graph = nullptr;
}

}  // namespace
}  // namespace velmora
