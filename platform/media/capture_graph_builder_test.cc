// The capture graph builder over a filter graph manager with a fake capture device (capture,
// preview and category-less audio pins), fake renderers and a fake compressor: finding pins,
// connecting streams, finding interfaces, and holding the graph.
#include "platform/media/capture_graph_builder.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/com/class_registry.h"
#include "platform/media/filter_graph_manager.h"
#include "platform/media/graph_walk.h"
#include "platform/media/ks_property_set.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_seeking.h"
#include "platform/media/media_subtype.h"
#include "platform/media/sample_grabber_filter.h"
#include "platform/media/testing/fake_filters.h"
#include "platform/media/testing/fake_reference_clock.h"

namespace velmora {
namespace {

// These are the raw video subtype offered by the device and the H.264 subtype produced by the
// compressor.
const GUID kI420 = MediaSubtypeFromFourcc(MakeFourcc('I', '4', '2', '0'));
const GUID kH264 = MediaSubtypeFromFourcc(MakeFourcc('H', '2', '6', '4'));
const GUID kPcm = MediaSubtypeFromWaveFormatTag(1);

// Returns the far-side filter's name: empty when the pin is unconnected, "?" when that filter
// cannot be found or described. QueryFilterInfo adds a reference to the graph in info.pGraph, and
// releasing it keeps TearDown's lifetime check exact.
std::u16string PeerFilterName(IPin* pin) {
  ComPtr<IPin> other = ConnectedPinOf(pin);
  if (!other) return u"";
  ComPtr<IBaseFilter> filter = FilterOfPin(other.Get());
  FILTER_INFO info = {};
  if (!filter || FAILED(filter->QueryFilterInfo(&info))) return u"?";
  if (info.pGraph != nullptr) info.pGraph->Release();
  return info.achName;
}

class CaptureGraphBuilderTest : public testing::Test {
 protected:
  // Each test gets a fresh graph on a fake clock, a builder attached to it, and the device already
  // in the graph. The compressor is created here but only joins the graph through AddCompressor.
  void SetUp() override {
    RegisterFakeClasses();
    graph = FilterGraphManager::Create(FakeReferenceClock::Create());
    builder = CaptureGraphBuilder::Create();
    ASSERT_TRUE(graph && builder);
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);

    // A capture device: video capture, video preview, and audio without a category.
    FakeSourceOptions device;
    // There is one media type per output pin, in pin order: capture, preview, audio. Only the
    // first two pins get categories.
    device.types = {FakeMediaType(MEDIATYPE_Video, kI420), FakeMediaType(MEDIATYPE_Video, kI420),
                    FakeMediaType(MEDIATYPE_Audio, kPcm)};
    device.categories = {PIN_CATEGORY_CAPTURE, PIN_CATEGORY_PREVIEW};
    device.seeking = true;  // an interface of the filter itself, for FindInterface
    source = FakeSource::Create(device);
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Video Source"), S_OK);
    // A compressor: raw video in, H.264 out.
    compressor = FakeDecoder::Create({MEDIATYPE_Video, {kI420}, kH264});
  }

  // The compressor joins the graph after the preview is rendered, as the server builds it:
  // rendering tries the free inputs of the graph's filters first, and would take it.
  void AddCompressor() { ASSERT_EQ(graph->AddFilter(compressor.Get(), u"Video Compressor"), S_OK); }

  // The test's own references go before the builder's, so the builder's release is what ends the
  // graph and its filters. LiveFakeFilters then shows that nothing outlived it.
  void TearDown() override {
    source.Reset();
    compressor.Reset();
    graph.Reset();
    builder.Reset();  // the graph's last holder
    RevokeFakeClasses();
    EXPECT_EQ(LiveFakeFilters(), 0);
  }

  // The device as a filter (FakeSource has several IUnknown bases).
  IBaseFilter* device() { return source.Get(); }

  ComPtr<IPin> Pin(IBaseFilter* filter, const char16_t* id) {
    // A failed FindPin leaves the ComPtr null, which the assertions then compare against.
    ComPtr<IPin> pin;
    filter->FindPin(id, pin.Put());
    return pin;
  }

  ComPtr<FilterGraphManager> graph;
  ComPtr<CaptureGraphBuilder> builder;
  ComPtr<FakeSource> source;
  ComPtr<FakeDecoder> compressor;
};

TEST_F(CaptureGraphBuilderTest, FindPinMatchesDirectionCategoryTypeAndConnection) {
  AddCompressor();
  // The capture pin is connected, so that "unconnected only" skips it.
  ASSERT_EQ(graph->Connect(source->OutputPin(0), Pin(compressor.Get(), u"In").Get()), S_OK);
  IPin* const capture = source->OutputPin(0);
  IPin* const preview = source->OutputPin(1);
  IPin* const audio = source->OutputPin(2);
  struct Case {
    const char* name;
    PIN_DIRECTION direction;
    const GUID* category;
    const GUID* type;
    BOOL unconnectedOnly;
    int index;
    IPin* expected;  // null: E_FAIL
  };
  // Each case traces MatchingPins followed by the index. "second video" keeps capture and preview,
  // both video, so index 1 is preview. "capture category, unconnected" keeps nothing, because the
  // only capture pin is already connected.
  const Case cases[] = {
      {"first output", PINDIR_OUTPUT, nullptr, nullptr, 0, 0, capture},
      {"third output", PINDIR_OUTPUT, nullptr, nullptr, 0, 2, audio},
      {"past the last", PINDIR_OUTPUT, nullptr, nullptr, 0, 3, nullptr},
      {"negative index", PINDIR_OUTPUT, nullptr, nullptr, 0, -1, nullptr},
      {"first unconnected output", PINDIR_OUTPUT, nullptr, nullptr, 1, 0, preview},
      {"preview category", PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, 0, 0, preview},
      {"capture category", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, 0, 0, capture},
      {"capture category, unconnected", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, 1, 0,
       nullptr},
      {"second video", PINDIR_OUTPUT, nullptr, &MEDIATYPE_Video, 0, 1, preview},
      {"audio", PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, 0, 0, audio},
      {"audio of a category", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, 0, 0,
       nullptr},
      {"input", PINDIR_INPUT, nullptr, nullptr, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a non-null value shows that FindPin clears *pin when it fails.
    IPin* found = preview;  // overwritten
    const HRESULT hr = builder->FindPin(device(), c.direction, c.category, c.type,
                                        c.unconnectedOnly, c.index, &found);
    EXPECT_EQ(hr, c.expected != nullptr ? S_OK : E_FAIL);
    EXPECT_EQ(found, c.expected);
    // FindPin adds a reference to each pin it returns, and this release balances it.
    if (found != nullptr) found->Release();
  }

  // On the compressor: its input, connected or not, and no unconnected input once connected.
  IPin* found = nullptr;
  // With unconnectedOnly 0 the connected input is still found. With 1 the same input is dropped,
  // which gives E_FAIL.
  ASSERT_EQ(builder->FindPin(compressor.Get(), PINDIR_INPUT, nullptr, nullptr, 0, 0, &found), S_OK);
  EXPECT_EQ(found, Pin(compressor.Get(), u"In").Get());
  found->Release();
  EXPECT_EQ(builder->FindPin(compressor.Get(), PINDIR_INPUT, nullptr, nullptr, 1, 0, &found),
            E_FAIL);
  // A pin stands for itself.
  ASSERT_EQ(builder->FindPin(preview, PINDIR_OUTPUT, nullptr, nullptr, 0, 0, &found), S_OK);
  EXPECT_EQ(found, preview);
  found->Release();
  // A pin given as source is still filtered by direction, so asking for an input from an output
  // pin finds nothing.
  EXPECT_EQ(builder->FindPin(preview, PINDIR_INPUT, nullptr, nullptr, 0, 0, &found), E_FAIL);
  // A null source and a null out-pointer both give E_POINTER, ahead of any pin search.
  EXPECT_EQ(builder->FindPin(nullptr, PINDIR_INPUT, nullptr, nullptr, 0, 0, &found), E_POINTER);
  EXPECT_EQ(builder->FindPin(device(), PINDIR_INPUT, nullptr, nullptr, 0, 0, nullptr), E_POINTER);
}

TEST_F(CaptureGraphBuilderTest, RenderStreamConnectsTheChosenStream) {
  // The device's preview goes to a new video renderer, its capture to the compressor.
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, nullptr, device(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(PeerFilterName(source->OutputPin(1)), u"Video Renderer");
  EXPECT_FALSE(IsPinConnected(source->OutputPin(0)));
  AddCompressor();
  ASSERT_EQ(
      builder->RenderStream(&PIN_CATEGORY_CAPTURE, nullptr, device(), nullptr, compressor.Get()),
      S_OK);
  EXPECT_EQ(PeerFilterName(source->OutputPin(0)), u"Video Compressor");
  // Both are taken now.
  EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, nullptr, device(), nullptr, nullptr),
            E_FAIL);

  // The audio stream through a grabber, whose output is rendered.
  ComPtr<SampleGrabber> grabber = SampleGrabber::Create();
  ASSERT_EQ(graph->AddFilter(grabber.Get(), u"Audio Grabber"), S_OK);
  // A type alone selects the audio pin. The grabber's output exists once its input connects, and
  // Render then adds an audio renderer.
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, device(), grabber.Get(), nullptr),
            S_OK);
  EXPECT_EQ(PeerFilterName(source->OutputPin(2)), u"Audio Grabber");
  EXPECT_EQ(PeerFilterName(Pin(grabber.Get(), u"Output").Get()), u"Audio Renderer");

  EXPECT_EQ(builder->RenderStream(nullptr, nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(CaptureGraphBuilderTest, RenderStreamThroughAnIntermediateToASink) {
  AddCompressor();
  FakeRendererOptions h264Only{MEDIATYPE_Video, {kH264}, FakeRendererOptions::kNoFace};
  ComPtr<FakeRenderer> sink = FakeRenderer::Create(GUID_NULL, h264Only);
  ASSERT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
  ComPtr<FakeRenderer> full = FakeRenderer::Create(GUID_NULL, {});
  ASSERT_EQ(graph->AddFilter(full.Get(), u"Full"), S_OK);
  // This takes Full's only input, which sets up the no-free-input case below.
  ASSERT_EQ(graph->ConnectDirect(source->OutputPin(2), full->InputPin(), nullptr), S_OK);

  // Category and type together select the capture pin. The compressor turns I420 into H.264, which
  // the H.264-only sink accepts.
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device(),
                                  compressor.Get(), sink.Get()),
            S_OK);
  EXPECT_EQ(PeerFilterName(source->OutputPin(0)), u"Video Compressor");
  EXPECT_EQ(PeerFilterName(Pin(compressor.Get(), u"Out").Get()), u"Sink");
  // A sink without a free input.
  EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, nullptr, device(), nullptr, full.Get()),
            E_FAIL);
  // A source given as its pin; the graph's refusal comes back.
  EXPECT_EQ(builder->RenderStream(nullptr, nullptr, source->OutputPin(1), nullptr, sink.Get()),
            E_FAIL);  // the sink is taken
  ComPtr<FakeRenderer> audioOnly =
      FakeRenderer::Create(GUID_NULL, {MEDIATYPE_Audio, {}, FakeRendererOptions::kNoFace});
  ASSERT_EQ(graph->AddFilter(audioOnly.Get(), u"Audio Only"), S_OK);
  // The audio-only sink refuses video, and the graph's result comes back unchanged with the
  // preview pin left unconnected.
  EXPECT_EQ(builder->RenderStream(nullptr, nullptr, source->OutputPin(1), nullptr, audioOnly.Get()),
            VFW_E_CANNOT_CONNECT);
  EXPECT_FALSE(IsPinConnected(source->OutputPin(1)));
}

TEST_F(CaptureGraphBuilderTest, FindInterfaceLooksAtTheFilterItsPinsThenDownstream) {
  // The preview branch ends in a video renderer and the capture branch in the compressor, which
  // gives FindInterface two separate branches to walk.
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, nullptr, device(), nullptr, nullptr),
            S_OK);
  AddCompressor();
  ASSERT_EQ(
      builder->RenderStream(&PIN_CATEGORY_CAPTURE, nullptr, device(), nullptr, compressor.Get()),
      S_OK);
  struct Case {
    const char* name;
    const GUID* category;
    IBaseFilter* filter;
    IID iid;
    bool found;
  };
  // "not downstream of the capture stream" shows that a category limits the walk to that pin's
  // branch. "not upstream" shows that the walk never goes back to the device.
  const Case cases[] = {
      {"on the filter", nullptr, device(), IID_IMediaSeeking, true},
      {"on a pin", nullptr, device(), IID_IKsPropertySet, true},
      {"downstream", nullptr, device(), IID_IVideoWindow, true},
      {"downstream of the preview stream", &PIN_CATEGORY_PREVIEW, device(), IID_IVideoWindow, true},
      {"not downstream of the capture stream", &PIN_CATEGORY_CAPTURE, device(), IID_IVideoWindow,
       false},
      {"not upstream", nullptr, compressor.Get(), IID_IMediaSeeking, false},
      {"nowhere", nullptr, device(), IID_IBasicAudio, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // object starts out pointing at itself, so a result left untouched would look like a find.
    // FindInterface must clear it on failure.
    void* object = &object;
    EXPECT_EQ(builder->FindInterface(c.category, nullptr, c.filter, c.iid, &object),
              c.found ? S_OK : E_NOINTERFACE);
    EXPECT_EQ(object != nullptr, c.found);
    if (object != nullptr) static_cast<IUnknown*>(object)->Release();
  }
  // The pin's face is the one found.
  ComPtr<IKsPropertySet> properties;
  // With a category, the device's matching output pin is asked before any filter. The
  // IKsPropertySet found therefore belongs to the preview pin and reports its category.
  ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device(),
                                   IID_IKsPropertySet, properties.PutVoid()),
            S_OK);
  GUID category = GUID_NULL;
  DWORD returned = 0;
  ASSERT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                            sizeof category, &returned),
            S_OK);
  EXPECT_EQ(category, PIN_CATEGORY_PREVIEW);
  void* object = nullptr;
  EXPECT_EQ(builder->FindInterface(nullptr, nullptr, nullptr, IID_IUnknown, &object), E_POINTER);
  EXPECT_EQ(builder->FindInterface(nullptr, nullptr, device(), IID_IUnknown, nullptr), E_POINTER);
}

TEST(CaptureGraphBuilderGraphTest, TheBuilderHoldsItsGraphAndMakesOneWhenNeeded) {
  RegisterFakeClasses();
  // Both registrations are needed: one so CoCreateInstance makes the builder, the other so
  // GetFiltergraph can make a graph when none is attached.
  ASSERT_EQ(RegisterCaptureGraphBuilder(), S_OK);
  ASSERT_EQ(RegisterFilterGraph(), S_OK);
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICaptureGraphBuilder2, builder.PutVoid()),
            S_OK);
  // Without a graph attached, the builder makes its own.
  ComPtr<IGraphBuilder> made;
  ASSERT_EQ(builder->GetFiltergraph(made.Put()), S_OK);
  ASSERT_TRUE(made);
  ComPtr<IGraphBuilder> again;
  ASSERT_EQ(builder->GetFiltergraph(again.Put()), S_OK);
  // The made graph was kept in graph_, so the second call returns that same graph.
  EXPECT_EQ(again.Get(), made.Get());
  ComPtr<FilterGraphManager> other = FilterGraphManager::Create();
  // A graph the builder made itself counts as attached, so SetFiltergraph refuses another.
  EXPECT_EQ(builder->SetFiltergraph(other.Get()), E_UNEXPECTED);
  EXPECT_EQ(builder->SetFiltergraph(nullptr), E_POINTER);
  EXPECT_EQ(builder->GetFiltergraph(nullptr), E_POINTER);

  // The builder is the last holder of the graph: the graph's filters go with the builder.
  FakeSourceOptions options;
  options.types = {FakeMediaType(MEDIATYPE_Video, kI420)};
  ComPtr<FakeSource> source = FakeSource::Create(options);
  ASSERT_EQ(made->AddFilter(source.Get(), u"Video Source"), S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(source.Get()),
                                  nullptr, nullptr),
            S_OK);
  source.Reset();
  made.Reset();
  again.Reset();
  // The source and the renderer added by Render are held only by the graph, and the graph now only
  // by the builder.
  EXPECT_EQ(LiveFakeFilters(), 2);
  builder.Reset();
  EXPECT_EQ(LiveFakeFilters(), 0);

  ComPtr<ICaptureGraphBuilder2> unused;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICaptureGraphBuilder2, unused.PutVoid()),
            S_OK);
  EXPECT_EQ(unused->AllocCapFile(u"/tmp/x", 0), E_NOTIMPL);
  EXPECT_EQ(unused->ControlStream(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), E_NOTIMPL);
  // multiplexer starts non-null, with any address serving, so the check below shows that
  // SetOutputFileName clears it.
  IBaseFilter* multiplexer = reinterpret_cast<IBaseFilter*>(&unused);
  EXPECT_EQ(unused->SetOutputFileName(nullptr, u"/tmp/x", &multiplexer, nullptr), E_NOTIMPL);
  EXPECT_EQ(multiplexer, nullptr);
  // The registrations are revoked so that later tests start without these factories.
  RevokeClassFactory(CLSID_CaptureGraphBuilder2);
  RevokeClassFactory(CLSID_FilterGraph);
  RevokeFakeClasses();
}

}  // namespace
}  // namespace velmora
