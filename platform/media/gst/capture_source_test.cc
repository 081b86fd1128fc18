/*
 * Tests of CaptureSource, most of them on the synthetic devices that the device list offers for
 * each category. The parameterised tests connect the Capture pin to a RecordingSink through a
 * FilterGraphManager, drive Pause, Run and Stop, then check the recorded samples' sizes, times and
 * flags. Other tests render the Preview pin through the capture graph builder, make sources whose
 * devices cannot start, and drop a running source without stopping it. The global environment is
 * registered before any test runs.
 */
#include "platform/media/gst/capture_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/media/capture_graph_builder.h"
#include "platform/media/device_catalog.h"
#include "platform/media/filter_graph_manager.h"
#include "platform/media/gst/capture_devices.h"
#include "platform/media/gst/graph_clock.h"
#include "platform/media/gst/testing/gst_handles.h"
#include "platform/media/gst/testing/recording_sink.h"
#include "platform/media/gst/video_renderer.h"
#include "platform/media/ks_property_set.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_subtype.h"
#include "platform/media/video_info_header.h"
#include "platform/media/video_surface.h"
#include "platform/media/wave_format.h"
#include "platform/media/wide_string.h"

namespace velmora {
namespace {

using testing::RecordingSink;

// AddGlobalTestEnvironment is called during static initialisation, so gtest sets the environment
// up before the first test; the pointer exists only to make that call happen.
const auto* const kGstEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::GstEnvironment);

// How long a check that something does NOT happen watches for it. Not a bound on speed: a
// slow machine only makes the check weaker, never makes it fail.
constexpr auto kQuietSpell = std::chrono::milliseconds(300);

// A failed query gives an empty string, which matches no pin name the tests compare against.
std::string PinName(IPin* pin) {
  PIN_INFO info = {};
  if (FAILED(pin->QueryPinInfo(&info))) return {};
  // QueryPinInfo hands back a counted reference to the owning filter, which must be released here.
  if (info.pFilter != nullptr) info.pFilter->Release();
  // Each UTF-16 unit takes at most three UTF-8 bytes, so three bytes per unit of the longest name
  // fit.
  char name[kMaxFilterName * 3] = {};
  WideToUtf8(info.achName, name, sizeof(name), '?');
  return name;
}

// The pins come back in enumeration order. The tests index them as Capture at 0 and Preview at 1,
// the order PinAt gives. A failed EnumPins gives an empty list.
std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> list;
  if (FAILED(filter->EnumPins(list.Put()))) return pins;
  ComPtr<IPin> pin;
  while (list->Next(1, pin.Put(), nullptr) == S_OK) pins.push_back(pin);
  return pins;
}

// The filter of the synthetic device of `category`: the last entry of its list.
ComPtr<IBaseFilter> SyntheticSource(const CLSID& category) {
  std::vector<DeviceEntry> entries = ListCaptureDevices(category);
  ComPtr<IBaseFilter> filter;
  if (entries.empty()) return filter;
  // The create result is not checked; a failure leaves the filter null, which every caller asserts
  // against.
  entries.back().create(filter.Put());
  return filter;
}

ComPtr<IPin> PinNamed(IBaseFilter* filter, const std::u16string& name) {
  ComPtr<IPin> pin;
  filter->FindPin(name.c_str(), pin.Put());
  return pin;
}

struct StreamCase {
  const char* name;
  CLSID category;
  GUID majortype;
  GUID subtype;
  GUID formattype;
  LONG sampleSize;          // bytes in each sample
  REFERENCE_TIME duration;  // of each sample
};

// REFERENCE_TIME counts 100 ns units. One frame at 25 per second is 40 ms, so 400000. The audio
// case is 480 frames of 2 channels × 2 bytes, so 1920 bytes, lasting 100000.
const StreamCase kStreamCases[] = {
    // I420 320x240: 320 * 240 * 3 / 2 bytes, 25 frames a second.
    {"TestPattern", CLSID_VideoInputDeviceCategory, MEDIATYPE_Video,
     MediaSubtypeFromFourcc(MakeFourcc('I', '4', '2', '0')), FORMAT_VideoInfo, 115200, 400000},
    // 10 ms of 48000 Hz 16-bit stereo.
    {"TestTone", CLSID_AudioInputDeviceCategory, MEDIATYPE_Audio,
     MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_PCM), FORMAT_WaveFormatEx, 1920, 100000},
};

class CaptureSourceStreamTest : public ::testing::TestWithParam<StreamCase> {
 protected:
  // The hold is released before Stop, so a streaming thread blocked in the recorder's Receive can
  // return and Stop's join can finish even after a failed assertion.
  void TearDown() override {
    if (sink) sink->Hold(false);
    if (graph) graph->Stop();
  }

  // A graph holding the synthetic source of the case with its capture pin connected to `sink`.
  void BuildGraph() {
    graph = FilterGraphManager::Create();
    ASSERT_TRUE(graph);
    source = SyntheticSource(GetParam().category);
    ASSERT_TRUE(source);
    sink = RecordingSink::Create();
    ASSERT_TRUE(sink);
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Get(), u"Recorder"), S_OK);
    ComPtr<IPin> capture = PinNamed(source.Get(), u"Capture");
    ASSERT_TRUE(capture);
    // A null type is passed: the pin offers exactly one type, so the connection takes that one.
    ASSERT_EQ(graph->ConnectDirect(capture.Get(), sink->input(), nullptr), S_OK);
  }

  ComPtr<FilterGraphManager> graph;
  ComPtr<IBaseFilter> source;
  ComPtr<RecordingSink> sink;
};

TEST_P(CaptureSourceStreamTest, PinsTellTheirCategoryAndOfferTheRawType) {
  const StreamCase& c = GetParam();
  ComPtr<IBaseFilter> filter = SyntheticSource(c.category);
  ASSERT_TRUE(filter);
  CLSID classId = GUID_NULL;
  EXPECT_EQ(filter->GetClassID(&classId), S_OK);
  EXPECT_EQ(classId, CLSID_VelmoraCaptureSource);

  const std::vector<ComPtr<IPin>> pins = Pins(filter.Get());
  ASSERT_EQ(pins.size(), 2u);
  const char* names[] = {"Capture", "Preview"};
  const GUID categories[] = {PIN_CATEGORY_CAPTURE, PIN_CATEGORY_PREVIEW};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    IPin* pin = pins[i].Get();
    EXPECT_EQ(PinName(pin), names[i]);
    PIN_DIRECTION direction = PINDIR_INPUT;
    EXPECT_EQ(pin->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_OUTPUT);

    ComPtr<IKsPropertySet> properties;
    pin->QueryInterface(IID_IKsPropertySet, properties.PutVoid());
    ASSERT_TRUE(properties);
    GUID category = GUID_NULL;
    DWORD returned = 0;
    EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                              sizeof category, &returned),
              S_OK);
    EXPECT_EQ(returned, sizeof(GUID));
    EXPECT_EQ(category, categories[i]);
    // A 4-byte buffer is smaller than a GUID. Get still reports the needed size in returned, then
    // refuses with E_UNEXPECTED.
    EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 4,
                              &returned),
              E_UNEXPECTED);
    EXPECT_EQ(properties->Get(GUID_NULL, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                              sizeof category, &returned),
              E_PROP_SET_UNSUPPORTED);
    // The category is read-only: within AMPROPSETID_Pin, Set refuses every property id.
    EXPECT_EQ(properties->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                              sizeof category),
              E_PROP_ID_UNSUPPORTED);
    DWORD support = 0;
    EXPECT_EQ(properties->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
    EXPECT_EQ(support, KSPROPERTY_SUPPORT_GET);

    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pin->EnumMediaTypes(types.Put()), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(types->Next(1, &type, nullptr), S_OK);
    EXPECT_EQ(type->majortype, c.majortype);
    EXPECT_EQ(type->subtype, c.subtype);
    ASSERT_EQ(type->formattype, c.formattype);
    if (c.formattype == FORMAT_VideoInfo) {
      ASSERT_GE(type->cbFormat, sizeof(VIDEOINFOHEADER));
      const auto* header = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
      EXPECT_EQ(header->bmiHeader.biWidth, 320);
      EXPECT_EQ(header->bmiHeader.biHeight, 240);
      // 400000 is one frame at the options' 25 frames per second, in 100 ns units.
      EXPECT_EQ(header->AvgTimePerFrame, 400000);
    } else {
      ASSERT_GE(type->cbFormat, sizeof(WAVEFORMATEX));
      WAVEFORMATEX format;
      // The header is copied out rather than cast, so the check assumes nothing about pbFormat's
      // alignment.
      std::memcpy(&format, type->pbFormat, sizeof format);
      EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
      EXPECT_EQ(format.nSamplesPerSec, 48000u);
      EXPECT_EQ(format.nChannels, 2);
      EXPECT_EQ(format.wBitsPerSample, 16);
      // 2 channels × 2 bytes per 16-bit sample make 4 bytes per frame.
      EXPECT_EQ(format.nBlockAlign, 4);
    }
    DeleteMediaType(type);
    // GetMediaType offers only index 0, so the second Next finds nothing and returns S_FALSE.
    EXPECT_EQ(types->Next(1, &type, nullptr), S_FALSE);
  }

  // The capture graph builder tells the pins apart by category.
  ComPtr<CaptureGraphBuilder> builder = CaptureGraphBuilder::Create();
  ASSERT_TRUE(builder);
  for (int i = 0; i < 2; ++i) {
    ComPtr<IPin> found;
    EXPECT_EQ(
        builder->FindPin(filter.Get(), PINDIR_OUTPUT, &categories[i], nullptr, 0, 0, found.Put()),
        S_OK);
    EXPECT_EQ(found.Get(), pins[i].Get());
  }
}

TEST_P(CaptureSourceStreamTest, DeliversWhileRunningOnly) {
  const StreamCase& c = GetParam();
  BuildGraph();
  if (HasFatalFailure()) return;

  // Paused: a live source has nothing to cue and delivers nothing.
  ASSERT_EQ(graph->Pause(), S_OK);
  FILTER_STATE state = State_Stopped;
  // The source's GetState turns S_OK into VFW_S_CANT_CUE while paused, and the graph passes that
  // on.
  EXPECT_EQ(source->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  OAFilterState graphState = State_Stopped;
  EXPECT_EQ(graph->GetState(0, &graphState), VFW_S_CANT_CUE);
  EXPECT_FALSE(sink->WaitForSamples(1, kQuietSpell));

  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(source->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  ASSERT_TRUE(sink->WaitForSamples(10));

  ASSERT_EQ(graph->Pause(), S_OK);
  // Pausing clears running_ under the stream lock, but a thread may already hold a sample it
  // decided to deliver before that.
  const size_t beforePause = sink->SampleCount();
  // One sample may have been on its way downstream when the filter paused; no more follow.
  sink->WaitForSamples(beforePause + 2, kQuietSpell);
  const size_t whilePaused = sink->SampleCount();
  EXPECT_LE(whilePaused, beforePause + 1);

  ASSERT_EQ(graph->Run(), S_OK);
  ASSERT_TRUE(sink->WaitForSamples(whilePaused + 5));
  ASSERT_EQ(graph->Stop(), S_OK);
  // Stop ended the threads: nothing comes after it.
  const size_t afterStop = sink->SampleCount();
  // StopThreads joins both threads before Stop returns, so no Receive can follow it.
  EXPECT_FALSE(sink->WaitForSamples(afterStop + 1, kQuietSpell));

  const std::vector<RecordingSink::Sample> samples = sink->Samples();
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    const RecordingSink::Sample& sample = samples[i];
    EXPECT_EQ(sample.size, c.sampleSize);
    ASSERT_TRUE(sample.timed);
    // StreamLoop drops any sample whose start, after subtracting startOffset_, falls below 0.
    EXPECT_GE(sample.start, 0);
    EXPECT_EQ(sample.stop - sample.start, c.duration);
    EXPECT_TRUE(sample.sync);
    // Pause and Run keep the same threads, and each thread's discontinuity flag starts true only
    // once. So only the very first sample is marked, unless GStreamer flags a gap.
    EXPECT_EQ(sample.discontinuity, i == 0);
    if (i > 0) {
      // startOffset_ survives the pause, so the pipeline's running time goes on from where it
      // stopped and starts keep rising across the second Run.
      EXPECT_GT(sample.start, samples[i - 1].start);
    }
  }
}

// The preview recorder holds its first Receive. The preview branch can keep only a couple of
// buffers in its queue and one in its appsink, so capture going 20 samples further shows that the
// leaky queue drops frames instead of blocking the tee.
TEST_P(CaptureSourceStreamTest, StalledPreviewNeverHoldsCapture) {
  BuildGraph();
  if (HasFatalFailure()) return;
  ComPtr<RecordingSink> preview = RecordingSink::Create();
  ASSERT_TRUE(preview);
  ASSERT_EQ(graph->AddFilter(preview.Get(), u"Preview Recorder"), S_OK);
  ComPtr<IPin> previewPin = PinNamed(source.Get(), u"Preview");
  ASSERT_EQ(graph->ConnectDirect(previewPin.Get(), preview->input(), nullptr), S_OK);

  preview->Hold(true);
  ASSERT_EQ(graph->Run(), S_OK);
  ASSERT_TRUE(preview->WaitForSamples(1));
  // The preview's thread is stuck in its first Receive; capture goes on well past what the
  // preview branch could buffer.
  const size_t start = sink->SampleCount();
  EXPECT_TRUE(sink->WaitForSamples(start + 20));
  EXPECT_EQ(preview->SampleCount(), 1u);
  preview->Hold(false);
  // Once released, the preview thread delivers the newest buffers its branch kept, then follows
  // the live stream.
  EXPECT_TRUE(preview->WaitForSamples(3));
  EXPECT_EQ(graph->Stop(), S_OK);
}

// The name generator gives the instances readable suffixes, TestPattern and TestTone, instead of
// indices.
INSTANTIATE_TEST_SUITE_P(SyntheticDevices, CaptureSourceStreamTest,
                         ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           return std::string(info.param.name);
                         });

// What the video renderer showed, shared with the surface it owns.
struct ShownPictures {
  std::mutex mutex;
  std::condition_variable changed;
  int frames = 0;
  int width = 0;
  int height = 0;
};

class RecordingSurface final : public NullVideoSurface {
 public:
  explicit RecordingSurface(std::shared_ptr<ShownPictures> shown) : shown_(std::move(shown)) {}
  void PresentFrame(const uint8_t* bgrx, int width, int height, int stride) override {
    (void)bgrx;
    (void)stride;
    {
      std::lock_guard lock(shown_->mutex);
      ++shown_->frames;
      shown_->width = width;
      shown_->height = height;
    }
    // The notification is sent after the lock is released, so the woken test thread does not block
    // on the mutex at once.
    shown_->changed.notify_all();
  }

 private:
  std::shared_ptr<ShownPictures> shown_;
};

TEST(CaptureSourcePreviewTest, PreviewRenderedThroughTheCaptureGraphBuilderShowsPictures) {
  ASSERT_EQ(RegisterVideoRenderer(), S_OK);
  auto shown = std::make_shared<ShownPictures>();
  // The factory is process-wide, so the test resets it at the end, once the graph is gone.
  SetVideoSurfaceFactory([shown] { return std::make_unique<RecordingSurface>(shown); });

  ComPtr<FilterGraphManager> graph = FilterGraphManager::Create();
  ComPtr<CaptureGraphBuilder> builder = CaptureGraphBuilder::Create();
  ASSERT_TRUE(graph && builder);
  ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
  ComPtr<IBaseFilter> source = SyntheticSource(CLSID_VideoInputDeviceCategory);
  ASSERT_TRUE(source);
  ASSERT_EQ(graph->AddFilter(source.Get(), u"Video Source"), S_OK);
  // A null sink lets RenderStream pick the renderer for the Preview pin; the frames it presents
  // reach RecordingSurface.
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, nullptr, source.Get(), nullptr, nullptr),
            S_OK);
  // The capture stream, still free, goes to a recorder as a grabber would take it.
  ComPtr<RecordingSink> capture = RecordingSink::Create();
  ASSERT_EQ(graph->AddFilter(capture.Get(), u"Recorder"), S_OK);
  ASSERT_EQ(
      builder->RenderStream(&PIN_CATEGORY_CAPTURE, nullptr, source.Get(), nullptr, capture.Get()),
      S_OK);

  ASSERT_EQ(graph->Run(), S_OK);
  {
    std::unique_lock lock(shown->mutex);
    EXPECT_TRUE(shown->changed.wait_for(lock, RecordingSink::kHangGuard,
                                        [&] { return shown->frames >= 5; }));
    EXPECT_EQ(shown->width, 320);
    EXPECT_EQ(shown->height, 240);
  }
  EXPECT_TRUE(capture->WaitForSamples(5));
  EXPECT_EQ(graph->Stop(), S_OK);
  // The graph, and with it the renderer and its surface, is released before the factory is
  // cleared.
  graph = nullptr;
  SetVideoSurfaceFactory(nullptr);
}

// A maker returning null fails BuildPipeline at once. The v4l2src case fails when the device is
// opened on the way to PAUSED, or returns null like the first case if that element cannot be made.
// Either way Pause and Run both return VFW_E_NO_CAPTURE_HARDWARE, the state stays Stopped, and
// Stop succeeds.
TEST(CaptureSourceFailureTest, DeviceThatCannotStartFailsPauseAndHoldsNothing) {
  struct Case {
    const char* name;
    std::function<GstElement*()> makeElement;
  };
  const Case cases[] = {
      {"gone", [] { return static_cast<GstElement*>(nullptr); }},
      {"cannot open",
       [] {
         GstElement* source = gst_element_factory_make("v4l2src", nullptr);
         if (source != nullptr) g_object_set(source, "device", "/dev/velmora-missing", nullptr);
         return source;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureSourceOptions options;
    options.makeElement = c.makeElement;
    ComPtr<CaptureSource> source = CaptureSource::Create(options);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Pause(), VFW_E_NO_CAPTURE_HARDWARE);
    EXPECT_EQ(source->Run(GraphClockNow()), VFW_E_NO_CAPTURE_HARDWARE);
    FILTER_STATE state = State_Running;
    EXPECT_EQ(source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(source->Stop(), S_OK);
  }
  // Options that describe no stream make no filter.
  CaptureSourceOptions noMaker;
  // ValidOptions refuses options without an element maker before any media type is built.
  noMaker.makeElement = nullptr;
  EXPECT_FALSE(CaptureSource::Create(noMaker));
  CaptureSourceOptions noSize;
  noSize.makeElement = [] { return gst_element_factory_make("videotestsrc", nullptr); };
  // A width of 0 is out of ValidOptions' range of 1 to 8192, so Create returns null.
  noSize.width = 0;
  EXPECT_FALSE(CaptureSource::Create(noSize));
}

// Releasing the last reference runs the destructor, which calls StopThreads and then
// DestroyPipeline even though the filter is still running.
TEST(CaptureSourceLifetimeTest, SourceDroppedWhileRunningEndsItsThreads) {
  ComPtr<IBaseFilter> source = SyntheticSource(CLSID_VideoInputDeviceCategory);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->Run(GraphClockNow()), S_OK);
  // The last reference goes without a Stop: the destructor ends the threads and the pipeline
  // (a hang or a thread left behind fails here or under the sanitizers).
  source = nullptr;
}

}  // namespace
}  // namespace velmora
