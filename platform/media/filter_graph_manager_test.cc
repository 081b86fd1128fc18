// The filter graph manager over fake sources, renderers and decoders (and real sample
// grabbers): naming, intelligent connection and rendering, rendering files, the order and
// timing of state changes on a fake clock, seeking, the forwarded renderer faces, and that the
// last release lets go of every filter.
#include "platform/media/filter_graph_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/media/enum_filters.h"
#include "platform/media/graph_walk.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_subtype.h"
#include "platform/media/sample_grabber_filter.h"
#include "platform/media/testing/fake_filters.h"
#include "platform/media/testing/fake_reference_clock.h"

namespace velmora {
namespace {

const GUID kH264 = MediaSubtypeFromFourcc(MakeFourcc('H', '2', '6', '4'));
const GUID kI420 = MediaSubtypeFromFourcc(MakeFourcc('I', '4', '2', '0'));
const GUID kMjpg = MediaSubtypeFromFourcc(MakeFourcc('M', 'J', 'P', 'G'));
const GUID kAac = MediaSubtypeFromWaveFormatTag(0x00FF);
const GUID kPcm = MediaSubtypeFromWaveFormatTag(1);
// A major type no renderer is made for (text).
const GUID kText = MakeGuid("73747874-0000-0010-8000-00AA00389B71");

// kLatency lets expected run starts and positions be written as offsets from the clock's time.
constexpr REFERENCE_TIME kSecond = kReferenceTimePerSecond;
constexpr REFERENCE_TIME kLatency = FilterGraphManager::kStartLatency;

// QueryFilterInfo hands back the graph with a reference in pGraph, which is released here so that
// reading a name never keeps the graph alive. "?" marks a failed query, apart from any real name.
std::u16string FilterName(IBaseFilter* filter) {
  FILTER_INFO info = {};
  if (FAILED(filter->QueryFilterInfo(&info))) return u"?";
  if (info.pGraph != nullptr) info.pGraph->Release();
  return info.achName;
}

// Next hands out one reference per filter, released once the name is read. The names come in the
// enumerator's order, which is the order of addition. An empty list means EnumFilters failed or
// the graph holds nothing.
std::vector<std::u16string> FilterNames(IFilterGraph* graph) {
  std::vector<std::u16string> names;
  ComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(filters.Put()))) return names;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    names.push_back(FilterName(filter));
    filter->Release();
  }
  return names;
}

// The name of the filter `pin` is connected to, or "" when unconnected.
std::u16string PeerFilterName(IPin* pin) {
  // "?" is kept for a peer whose filter cannot be found, so it stays distinct from the "" of an
  // unconnected pin.
  ComPtr<IPin> other = ConnectedPinOf(pin);
  if (!other) return u"";
  ComPtr<IBaseFilter> filter = FilterOfPin(other.Get());
  return filter ? FilterName(filter.Get()) : u"?";
}

// FindPin's result is ignored: an unknown id gives a null pin, which the callers pass on to
// IsPinConnected or PeerFilterName.
ComPtr<IPin> PinOf(IBaseFilter* filter, const char16_t* id) {
  ComPtr<IPin> pin;
  filter->FindPin(id, pin.Put());
  return pin;
}

// Where `entry` stands in `log`; -1 when it is missing.
int Position(const std::vector<std::string>& log, const std::string& entry) {
  // The first occurrence counts, so a call logged twice is placed by its earlier entry.
  auto it = std::find(log.begin(), log.end(), entry);
  return it == log.end() ? -1 : static_cast<int>(it - log.begin());
}

class FilterGraphManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The graph creates its decoders, renderers and file sources through these registered classes.
    // Tests revoke single CLSIDs and call RegisterFakeClasses again to restore them. The fake
    // clock only moves when a test calls Advance, so every expected time is a fixed offset from
    // clock->now().
    RegisterFakeClasses();
    FakeStateLog().Clear();
    clock = FakeReferenceClock::Create(1000 * kSecond);
    graph = FilterGraphManager::Create(clock);
    ASSERT_TRUE(graph);
  }

  void TearDown() override {
    // The graph goes first, so its teardown releases the fakes it holds before the classes are
    // revoked and LiveFakeFilters checks that none is left.
    graph.Reset();
    RevokeFakeClasses();
    EXPECT_EQ(LiveFakeFilters(), 0);
  }

  ComPtr<FakeSource> AddSource(std::vector<AM_MEDIA_TYPE> types, bool seeking = false,
                               REFERENCE_TIME duration = 0) {
    // With `seeking` the source offers IMediaSeeking and reports `duration`. Without it, the graph
    // finds no source seeker and the seeking calls return E_NOTIMPL.
    FakeSourceOptions options;
    options.types = std::move(types);
    options.seeking = seeking;
    options.duration = duration;
    ComPtr<FakeSource> source = FakeSource::Create(options);
    EXPECT_EQ(graph->AddFilter(source.Get(), u"Source"), S_OK);
    return source;
  }

  ComPtr<SampleGrabber> AddGrabber(const GUID& major, const char16_t* name) {
    // The grabber is restricted to one major type, so it only accepts input pins of that type.
    // That restriction decides whether Render's first step takes it for a pin.
    ComPtr<SampleGrabber> grabber = SampleGrabber::Create();
    const AM_MEDIA_TYPE restriction = FakeMediaType(major);
    grabber->SetMediaType(&restriction);
    EXPECT_EQ(graph->AddFilter(grabber.Get(), name), S_OK);
    return grabber;
  }

  // The fake renderer the graph holds under `name`, or null.
  FakeRenderer* Renderer(const char16_t* name) {
    // The returned pointer stays usable only while the graph holds the filter; it is not held
    // here.
    ComPtr<IBaseFilter> filter;
    if (FAILED(graph->FindFilterByName(name, filter.Put()))) return nullptr;
    return AsFake<FakeRenderer>(filter.Get());  // the graph keeps it alive
  }

  ComPtr<FakeReferenceClock> clock;
  ComPtr<FilterGraphManager> graph;
};

TEST_F(FilterGraphManagerTest, AddFilterNamesJoinsAndClocksEachFilter) {
  // Cases run in order against one graph, so each name depends on the ones added before it. For
  // example, the third "Video Grabber" finds the bare name and " 0001" taken, and gets " 0002".
  struct Case {
    const char16_t* name;  // null: the graph makes one
    HRESULT expected;
    std::u16string given;
  };
  // 200 characters is longer than a filter name may be. The name is cut to kMaxFilterName - 1
  // characters to leave room for the terminator. For the duplicate, the base is cut 5 characters
  // shorter, so that " 0001" still fits.
  const std::u16string longName(200, u'x');
  const Case cases[] = {
      {u"Video Grabber", S_OK, u"Video Grabber"},
      {u"Video Grabber", VFW_S_DUPLICATE_NAME, u"Video Grabber 0001"},
      {u"Video Grabber", VFW_S_DUPLICATE_NAME, u"Video Grabber 0002"},
      {nullptr, S_OK, u"Filter"},
      {nullptr, S_OK, u"Filter 0001"},
      {longName.c_str(), S_OK, longName.substr(0, kMaxFilterName - 1)},
      {longName.c_str(), VFW_S_DUPLICATE_NAME,
       longName.substr(0, kMaxFilterName - 1 - 5) + u" 0001"},
  };
  // The grabbers are kept for the checks after the loop, which pick them by their index in
  // `cases`.
  std::vector<ComPtr<SampleGrabber>> added;
  for (const Case& c : cases) {
    // Each UTF-16 unit is narrowed to a char; that is enough for these ASCII names.
    SCOPED_TRACE(std::string(c.given.begin(), c.given.end()));
    ComPtr<SampleGrabber> grabber = SampleGrabber::Create();
    EXPECT_EQ(graph->AddFilter(grabber.Get(), c.name), c.expected);
    FILTER_INFO info = {};
    ASSERT_EQ(grabber->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), c.given);
    // QueryFilterInfo added a reference to the graph, which must be released before the next case.
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph.Get()));
    if (info.pGraph != nullptr) info.pGraph->Release();
    ComPtr<IReferenceClock> filterClock;
    // AddFilter has given the filter the graph's clock, here the fake one.
    ASSERT_EQ(grabber->GetSyncSource(filterClock.Put()), S_OK);
    EXPECT_EQ(filterClock.Get(), clock.Get());
    ComPtr<IBaseFilter> found;
    ASSERT_EQ(graph->FindFilterByName(c.given.c_str(), found.Put()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(grabber.Get()));
    added.push_back(grabber);
  }
  // A filter already in the graph is refused whatever name it comes with, and keeps its first
  // name.
  EXPECT_EQ(graph->AddFilter(added[0].Get(), u"Again"), E_INVALIDARG);
  EXPECT_EQ(graph->AddFilter(nullptr, u"None"), E_POINTER);

  const std::vector<std::u16string> names = FilterNames(graph.Get());
  ASSERT_EQ(names.size(), std::size(cases));
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], cases[i].given);

  // The enumerator is a snapshot with the usual walking rules.
  ComPtr<IEnumFilters> filters;
  // There are seven filters. Skip(5) moves to index 5. The clone starts there too, so Next(4) gets
  // only indices 5 and 6, with S_FALSE for the short count. Skip(3) on the original then passes
  // the end, which gives S_FALSE. After Reset, asking for two filters with a null count pointer is
  // E_INVALIDARG.
  ASSERT_EQ(graph->EnumFilters(filters.Put()), S_OK);
  EXPECT_EQ(filters->Skip(5), S_OK);
  ComPtr<IEnumFilters> copy;
  ASSERT_EQ(filters->Clone(copy.Put()), S_OK);
  IBaseFilter* batch[4] = {};
  ULONG fetched = 0;
  EXPECT_EQ(copy->Next(4, batch, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(batch[0], static_cast<IBaseFilter*>(added[5].Get()));
  // Next added a reference to each filter it handed out.
  for (ULONG i = 0; i < fetched; ++i) batch[i]->Release();
  EXPECT_EQ(filters->Skip(3), S_FALSE);
  EXPECT_EQ(filters->Reset(), S_OK);
  EXPECT_EQ(filters->Next(2, batch, nullptr), E_INVALIDARG);

  // Removing the filter makes it leave the graph, so its pGraph comes back null. A second removal
  // finds nothing to remove.
  ASSERT_EQ(graph->RemoveFilter(added[1].Get()), S_OK);
  FILTER_INFO info = {};
  ASSERT_EQ(added[1]->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(graph->RemoveFilter(added[1].Get()), VFW_E_NOT_FOUND);
  // FindFilterByName clears the out pointer when it fails.
  ComPtr<IBaseFilter> gone;
  EXPECT_EQ(graph->FindFilterByName(u"Video Grabber 0001", gone.Put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(gone.Get(), nullptr);
  // The freed name is given again.
  ComPtr<SampleGrabber> another = SampleGrabber::Create();
  // The suffix is the first free one, not a running count. " 0001" was freed by the removal, so it
  // is given again, although " 0002" exists.
  EXPECT_EQ(graph->AddFilter(another.Get(), u"Video Grabber"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(FilterName(another.Get()), u"Video Grabber 0001");
}

TEST_F(FilterGraphManagerTest, RenderGoesThroughTheGrabberOfEachStreamToANewRenderer) {
  ComPtr<SampleGrabber> videoGrabber = AddGrabber(MEDIATYPE_Video, u"Video Grabber");
  ComPtr<SampleGrabber> audioGrabber = AddGrabber(MEDIATYPE_Audio, u"Audio Grabber");
  ComPtr<FakeSource> source =
      AddSource({FakeMediaType(MEDIATYPE_Video, kH264), FakeMediaType(MEDIATYPE_Audio, kAac)});

  // The audio grabber comes first for the audio pin only: the video pin skips it.
  ASSERT_EQ(graph->Render(source->OutputPin(1)), S_OK);
  // Both grabbers are in the graph before the source, so the video pin tries them in that order.
  // The audio grabber refuses video, and the video grabber takes it. The video grabber's output is
  // then rendered in turn, with a new video renderer.
  ASSERT_EQ(graph->Render(source->OutputPin(0)), S_OK);
  EXPECT_EQ(PeerFilterName(source->OutputPin(0)), u"Video Grabber");
  EXPECT_EQ(PeerFilterName(source->OutputPin(1)), u"Audio Grabber");
  EXPECT_EQ(PeerFilterName(PinOf(videoGrabber.Get(), u"Output").Get()), u"Video Renderer");
  EXPECT_EQ(PeerFilterName(PinOf(audioGrabber.Get(), u"Output").Get()), u"Audio Renderer");
  // Renderers are added when they are made. The audio pin was rendered first, so "Audio Renderer"
  // comes before "Video Renderer".
  EXPECT_EQ(FilterNames(graph.Get()),
            (std::vector<std::u16string>{u"Video Grabber", u"Audio Grabber", u"Source",
                                         u"Audio Renderer", u"Video Renderer"}));

  EXPECT_EQ(graph->Render(source->OutputPin(0)), VFW_E_ALREADY_CONNECTED);
  // The grabber's "Input" is an input pin, which Render refuses.
  EXPECT_EQ(graph->Render(PinOf(videoGrabber.Get(), u"Input").Get()), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(graph->Render(nullptr), E_POINTER);

  // Samples reach the renderers through the grabbers.
  ASSERT_EQ(graph->Run(), S_OK);
  // A connected pin reports VFW_E_ALREADY_CONNECTED even while the graph runs.
  EXPECT_EQ(graph->Render(source->OutputPin(0)), VFW_E_ALREADY_CONNECTED);
  // The value pushed on each output shows up only in the renderer of that stream, after passing
  // through its grabber.
  EXPECT_EQ(source->Push(0, 40), S_OK);
  EXPECT_EQ(source->Push(1, 70), S_OK);
  EXPECT_EQ(Renderer(u"Video Renderer")->received(), std::vector<REFERENCE_TIME>{40});
  EXPECT_EQ(Renderer(u"Audio Renderer")->received(), std::vector<REFERENCE_TIME>{70});
  EXPECT_EQ(graph->Stop(), S_OK);
}

TEST_F(FilterGraphManagerTest, RenderPicksTheRendererByTheFirstTypeOfThePin) {
  struct Case {
    const char* name;
    AM_MEDIA_TYPE type;
    bool audioRendererTakesAnything;
    bool videoGrabberInGraph;
    HRESULT expected;
    std::vector<std::u16string> filters;  // after Render
  };
  const Case cases[] = {
      {"video",
       FakeMediaType(MEDIATYPE_Video, kH264),
       false,
       false,
       S_OK,
       {u"Source", u"Video Renderer"}},
      {"audio",
       FakeMediaType(MEDIATYPE_Audio, kPcm),
       false,
       false,
       S_OK,
       {u"Source", u"Audio Renderer"}},
      {"other, taken by the second renderer tried",
       FakeMediaType(kText),
       true,
       false,
       S_OK,
       {u"Source", u"Audio Renderer"}},
      {"other, taken by none",
       FakeMediaType(kText),
       false,
       false,
       VFW_E_CANNOT_RENDER,
       {u"Source"}},
      {"video viewers cannot receive passes the grabber by",
       FakeMediaType(MEDIATYPE_Video, kH264, FORMAT_VelmoraCaps),
       false,
       true,
       S_OK,
       {u"Video Grabber", u"Source", u"Video Renderer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh graph per case keeps earlier filters out of Render's first step. Assigning releases
    // the previous graph and everything it holds.
    graph = FilterGraphManager::Create(clock);
    // GUID_NULL makes the fake audio renderer accept any major type. The text pin then fails on
    // the video renderer, which is tried first, and is taken by the audio renderer. The failed
    // video renderer is removed again, so it is missing from the list.
    if (c.audioRendererTakesAnything) FakeClasses().audioRenderer.majorType = GUID_NULL;
    ComPtr<SampleGrabber> grabber;
    if (c.videoGrabberInGraph) grabber = AddGrabber(MEDIATYPE_Video, u"Video Grabber");
    ComPtr<FakeSource> source = AddSource({c.type});
    EXPECT_EQ(graph->Render(source->OutputPin(0)), c.expected);
    EXPECT_EQ(FilterNames(graph.Get()), c.filters);
    // The source pin is connected exactly when Render succeeds. A failed Render leaves only the
    // filters the test added.
    EXPECT_EQ(IsPinConnected(source->OutputPin(0)), SUCCEEDED(c.expected));
    // FakeClasses is shared state, so the setting is put back before the next case and the next
    // test.
    FakeClasses().audioRenderer.majorType = MEDIATYPE_Audio;
  }
}

TEST_F(FilterGraphManagerTest, ConnectPutsADecoderBetweenOnlyWhenItCompletesTheConnection) {
  struct Case {
    const char* name;
    bool decoderRegistered;
    std::vector<GUID> decoderInputs;
    HRESULT expected;
    std::vector<std::u16string> filters;
  };
  const Case cases[] = {
      {"decoder fits", true, {kH264}, S_OK, {u"Source", u"Video Renderer", u"Decoder"}},
      {"decoder refuses the stream",
       true,
       {kMjpg},
       VFW_E_CANNOT_CONNECT,
       {u"Source", u"Video Renderer"}},
      {"no decoder", false, {kH264}, VFW_E_CANNOT_CONNECT, {u"Source", u"Video Renderer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    graph = FilterGraphManager::Create(clock);
    // The decoder takes the major type and input subtypes given here and puts out kI420, the only
    // subtype the renderer below accepts. A direct connection from kH264 therefore always fails,
    // and Connect has to try a decoder.
    FakeClasses().decoder = {MEDIATYPE_Video, c.decoderInputs, kI420};
    // decodersMade counts created decoders. A decoder that refuses the stream is still created
    // (count 1) and then removed again, which is why "Decoder" is missing from that case's list.
    FakeClasses().decodersMade = 0;
    // Without the decoder class, Connect has no fallback and fails with VFW_E_CANNOT_CONNECT
    // without creating anything.
    if (!c.decoderRegistered) RevokeClassFactory(CLSID_VelmoraDecoder);
    ComPtr<FakeSource> source = AddSource({FakeMediaType(MEDIATYPE_Video, kH264)});
    FakeRendererOptions rawOnly{MEDIATYPE_Video, {kI420}, FakeRendererOptions::kVideoWindow};
    ComPtr<FakeRenderer> renderer = FakeRenderer::Create(CLSID_VideoRenderer, rawOnly);
    ASSERT_EQ(graph->AddFilter(renderer.Get(), u"Video Renderer"), S_OK);

    EXPECT_EQ(graph->Connect(source->OutputPin(0), renderer->InputPin()), c.expected);
    EXPECT_EQ(FakeClasses().decodersMade, c.decoderRegistered ? 1 : 0);
    EXPECT_EQ(FilterNames(graph.Get()), c.filters);
    EXPECT_EQ(IsPinConnected(renderer->InputPin()), c.expected == S_OK);
    // On success the source is connected to the decoder, not to the renderer. On failure the
    // source pin is left unconnected.
    EXPECT_EQ(PeerFilterName(source->OutputPin(0)), c.expected == S_OK ? u"Decoder" : u"");
    if (c.expected == S_OK) {
      // A sample pushed from the source reaches the renderer through the decoder. Connecting the
      // same two pins again is refused, since both are already connected.
      ASSERT_EQ(graph->Run(), S_OK);
      EXPECT_EQ(source->Push(0, 5), S_OK);
      EXPECT_EQ(renderer->received(), std::vector<REFERENCE_TIME>{5});
      EXPECT_EQ(graph->Connect(source->OutputPin(0), renderer->InputPin()),
                VFW_E_ALREADY_CONNECTED);
      ASSERT_EQ(graph->Stop(), S_OK);
    }
    // Restores any class factory revoked for this case before the next case runs.
    RegisterFakeClasses();
  }

  graph = FilterGraphManager::Create(clock);
  ComPtr<FakeSource> source = AddSource({FakeMediaType(MEDIATYPE_Video, kH264)});
  ComPtr<FakeRenderer> renderer = FakeRenderer::Create(CLSID_VideoRenderer, {});
  ASSERT_EQ(graph->AddFilter(renderer.Get(), u"Video Renderer"), S_OK);
  // The pins are passed the wrong way round here: the renderer's input first, then the source's
  // output.
  EXPECT_EQ(graph->Connect(renderer->InputPin(), source->OutputPin(0)), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(graph->Connect(nullptr, renderer->InputPin()), E_POINTER);
  // With a null media type, ConnectDirect connects the pins as they are, without a decoder.
  EXPECT_EQ(graph->ConnectDirect(source->OutputPin(0), renderer->InputPin(), nullptr), S_OK);
  // Disconnect breaks only the side of the pin it is given. Both pins are disconnected to undo the
  // connection fully.
  EXPECT_EQ(graph->Disconnect(renderer->InputPin()), S_OK);
  EXPECT_EQ(graph->Disconnect(source->OutputPin(0)), S_OK);
  EXPECT_FALSE(IsPinConnected(source->OutputPin(0)));
}

TEST_F(FilterGraphManagerTest, RenderFileTellsHowMuchOfTheFileCanPlay) {
  struct Case {
    const char* name;
    std::vector<AM_MEDIA_TYPE> streams;
    HRESULT loadResult;
    bool registered;
    bool videoGrabberInGraph;
    bool videoRendererRegistered;
    HRESULT expected;
    std::vector<std::u16string> filters;
  };
  // The file source is named after the path, so the path also appears in the expected filter
  // lists.
  const std::u16string path = u"/media/clip.mp4";
  const AM_MEDIA_TYPE video = FakeMediaType(MEDIATYPE_Video, kH264);
  const AM_MEDIA_TYPE audio = FakeMediaType(MEDIATYPE_Audio, kAac);
  const AM_MEDIA_TYPE text = FakeMediaType(kText);
  const Case cases[] = {
      {"every stream",
       {video, audio},
       S_OK,
       true,
       false,
       true,
       S_OK,
       {path, u"Video Renderer", u"Audio Renderer"}},
      {"one stream of two",
       {text, audio},
       S_OK,
       true,
       false,
       true,
       VFW_S_PARTIAL_RENDER,
       {path, u"Audio Renderer"}},
      {"the grabber takes the stream, nothing takes the grabber's",
       {video},
       S_OK,
       true,
       true,
       false,
       VFW_S_PARTIAL_RENDER,
       {u"Video Grabber", path}},
      {"no stream can play", {text}, S_OK, true, false, true, VFW_E_CANNOT_RENDER, {}},
      {"no streams", {}, S_OK, true, false, true, VFW_E_CANNOT_RENDER, {}},
      {"the file cannot be read",
       {video},
       VFW_E_INVALID_FILE_FORMAT,
       true,
       false,
       true,
       VFW_E_INVALID_FILE_FORMAT,
       {}},
      {"no file source", {video}, S_OK, false, false, true, VFW_E_CANNOT_LOAD_SOURCE_FILTER, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    graph = FilterGraphManager::Create(clock);
    // Each new file source offers these streams and returns this result from Load.
    FakeClasses().fileSource.types = c.streams;
    FakeClasses().fileSource.loadResult = c.loadResult;
    if (!c.registered) RevokeClassFactory(CLSID_VelmoraFileSource);
    // Without a video renderer class, the grabber can take the video stream, but nothing can take
    // the grabber's output. RenderFile then returns VFW_S_PARTIAL_RENDER and keeps the source.
    if (!c.videoRendererRegistered) RevokeClassFactory(CLSID_VideoRenderer);
    ComPtr<SampleGrabber> grabber;
    // The grabber was added by the test, so it stays even when RenderFile removes the source. An
    // empty expected list therefore still holds the grabber.
    std::vector<std::u16string> expectedFilters = c.filters;
    if (c.videoGrabberInGraph) {
      grabber = AddGrabber(MEDIATYPE_Video, u"Video Grabber");
      if (expectedFilters.empty()) expectedFilters.push_back(u"Video Grabber");
    }

    EXPECT_EQ(graph->RenderFile(path.c_str(), nullptr), c.expected);
    EXPECT_EQ(FilterNames(graph.Get()), expectedFilters);
    ComPtr<IBaseFilter> source;
    // Wherever the source survives, it loaded exactly the path given to RenderFile.
    if (SUCCEEDED(graph->FindFilterByName(path.c_str(), source.Put()))) {
      EXPECT_EQ(AsFake<FakeSource>(source.Get())->loadedPath(), path);
    }
    RegisterFakeClasses();
  }
  // These checks run on the graph left over from the last case.
  EXPECT_EQ(graph->RenderFile(path.c_str(), u"list"), E_INVALIDARG);
  EXPECT_EQ(graph->RenderFile(nullptr, nullptr), E_POINTER);
}

TEST_F(FilterGraphManagerTest, AddSourceFilterLoadsTheFileWithoutRendering) {
  FakeClasses().fileSource.types = {FakeMediaType(MEDIATYPE_Video, kH264)};
  ComPtr<IBaseFilter> source;
  // AddSourceFilter loads the file and adds the source under the given name, but leaves its
  // outputs unconnected.
  ASSERT_EQ(graph->AddSourceFilter(u"/media/a.avi", u"File", source.Put()), S_OK);
  EXPECT_EQ(FilterNames(graph.Get()), std::vector<std::u16string>{u"File"});
  EXPECT_EQ(AsFake<FakeSource>(source.Get())->loadedPath(), u"/media/a.avi");
  EXPECT_FALSE(IsPinConnected(AsFake<FakeSource>(source.Get())->OutputPin(0)));
  ComPtr<IBaseFilter> second;
  // With a null name, the source is named after the path.
  ASSERT_EQ(graph->AddSourceFilter(u"/media/a.avi", nullptr, second.Put()), S_OK);
  EXPECT_EQ(FilterName(second.Get()), u"/media/a.avi");

  // A failing Load is returned as it is, and the out pointer stays null.
  FakeClasses().fileSource.loadResult = VFW_E_NOT_FOUND;
  ComPtr<IBaseFilter> missing;
  EXPECT_EQ(graph->AddSourceFilter(u"/none", nullptr, missing.Put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(missing.Get(), nullptr);
  EXPECT_EQ(graph->AddSourceFilter(u"/none", nullptr, nullptr), E_POINTER);
}

TEST_F(FilterGraphManagerTest, StateChangesReachDownstreamFiltersFirst) {
  // Added upstream first, so that the order of addition would be the wrong one.
  ComPtr<FakeSource> source =
      AddSource({FakeMediaType(MEDIATYPE_Video, kH264), FakeMediaType(MEDIATYPE_Audio, kAac)});
  // The grabber sits between the source and the video renderer. As a real filter it writes no log
  // entries.
  ComPtr<SampleGrabber> grabber = AddGrabber(MEDIATYPE_Video, u"Video Grabber");
  ASSERT_EQ(graph->Render(source->OutputPin(0)), S_OK);
  ASSERT_EQ(graph->Render(source->OutputPin(1)), S_OK);
  // The grabber is no fake: its place shows in its neighbours' entries.
  const std::pair<std::string, std::string> downstreamBeforeUpstream[] = {
      {"Video Renderer", "Source"}, {"Audio Renderer", "Source"}};

  struct Step {
    const char* name;
    HRESULT (FilterGraphManager::*call)();
    std::vector<std::string> calls;  // what each fake gets
    OAFilterState state;
  };
  const Step steps[] = {
      {"pause", &FilterGraphManager::Pause, {"Pause"}, State_Paused},
      {"run after pause", &FilterGraphManager::Run, {"Run"}, State_Running},
      {"run again", &FilterGraphManager::Run, {}, State_Running},
      {"stop", &FilterGraphManager::Stop, {"Stop"}, State_Stopped},
      {"run from stopped", &FilterGraphManager::Run, {"Pause", "Run"}, State_Running},
      {"pause after run", &FilterGraphManager::Pause, {"Pause"}, State_Paused},
      {"stop when ready", &FilterGraphManager::StopWhenReady, {"Stop"}, State_Stopped},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    FakeStateLog().Clear();
    EXPECT_EQ((graph.Get()->*step.call)(), S_OK);
    const std::vector<std::string> log = FakeStateLog().Entries();
    // Three fakes log one entry for each call they receive. "run again" expects no entries,
    // because a running graph does nothing more on Run.
    EXPECT_EQ(log.size(), 3 * step.calls.size());
    for (size_t i = 0; i < step.calls.size(); ++i) {
      const std::string& call = step.calls[i];
      for (const auto& [downstream, upstream] : downstreamBeforeUpstream) {
        // Log entries read "<filter name> <call>". Position gives -1 for a missing entry, which
        // the ASSERT_GE catches.
        const int first = Position(log, downstream + " " + call);
        const int second = Position(log, upstream + " " + call);
        ASSERT_GE(first, 0);
        EXPECT_LT(first, second) << call;
      }
      // Every filter finishes one step before any starts the next.
      if (i > 0) {
        // The source is the last filter in downstream-first order. Its entry for the previous call
        // must therefore come before the video renderer's entry for the next call. This shows
        // every filter paused before any was run.
        EXPECT_LT(Position(log, "Source " + step.calls[i - 1]),
                  Position(log, "Video Renderer " + call));
      }
    }
    OAFilterState state = -1;
    EXPECT_EQ(graph->GetState(0, &state), S_OK);
    EXPECT_EQ(state, step.state);
    FILTER_STATE grabberState = State_Stopped;
    // The grabber's state is read straight from the filter, since it does not log. The result is
    // ignored, and State_Stopped stays in place when the read fails.
    grabber->GetState(0, &grabberState);
    EXPECT_EQ(grabberState, step.state);
  }
  EXPECT_EQ(graph->GetState(0, nullptr), E_POINTER);
}

TEST_F(FilterGraphManagerTest, RunAfterPauseMovesTheStartByThePausedSpan) {
  ComPtr<FakeSource> source = AddSource({FakeMediaType(MEDIATYPE_Video, kH264)});
  ASSERT_EQ(graph->Render(source->OutputPin(0)), S_OK);
  FakeRenderer* renderer = Renderer(u"Video Renderer");
  // Both expected run starts are derived from this time.
  const REFERENCE_TIME t0 = clock->now();
  LONGLONG position = -1;

  // Each step moves the clock by `advance`, then makes the call, then reads the position.
  struct Step {
    const char* name;
    REFERENCE_TIME advance;
    HRESULT (FilterGraphManager::*call)();
    REFERENCE_TIME position;
  };
  // Trace: Run at t0 sets start = t0 + L, and until then the position reads 0. At t0 + L + 2s it
  // reads 2s. Pause freezes it at 2s for the five paused seconds. The second Run moves start to t0
  // + L + 5s, so at t0 + L + 7s the position is still 2s, and 3s one second later. Stop resets it
  // to the segment base of 0.
  const Step steps[] = {
      {"run", 0, &FilterGraphManager::Run, 0},
      {"within the start latency", kLatency / 2, nullptr, 0},
      {"two seconds in", kLatency / 2 + 2 * kSecond, nullptr, 2 * kSecond},
      {"pause", 0, &FilterGraphManager::Pause, 2 * kSecond},
      {"paused for five seconds", 5 * kSecond, nullptr, 2 * kSecond},
      {"run again", 0, &FilterGraphManager::Run, 2 * kSecond},
      {"one second later", kSecond, nullptr, 3 * kSecond},
      {"stop", 0, &FilterGraphManager::Stop, 0},
      {"stopped", 4 * kSecond, nullptr, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock->Advance(step.advance);
    if (step.call != nullptr) {
      EXPECT_EQ((graph.Get()->*step.call)(), S_OK);
    }
    ASSERT_EQ(graph->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, step.position);
  }
  // The first run starts after the latency; the second continues the same timeline, moved
  // by the five seconds of pause.
  EXPECT_EQ(renderer->runStarts(),
            (std::vector<REFERENCE_TIME>{t0 + kLatency, t0 + kLatency + 5 * kSecond}));

  // A run from Stopped starts a new timeline.
  ASSERT_EQ(graph->Run(), S_OK);
  // A run from Stopped ignores the earlier timeline and starts at now + L.
  EXPECT_EQ(renderer->runStarts().back(), clock->now() + kLatency);
  ASSERT_EQ(graph->Stop(), S_OK);
}

TEST_F(FilterGraphManagerTest, SeekingFlushesMovesThePositionAndKeepsTheState) {
  ComPtr<SampleGrabber> grabber = AddGrabber(MEDIATYPE_Video, u"Video Grabber");
  ComPtr<FakeSource> source =
      AddSource({FakeMediaType(MEDIATYPE_Video, kH264), FakeMediaType(MEDIATYPE_Audio, kAac)}, true,
                60 * kSecond);
  ASSERT_EQ(graph->Render(source->OutputPin(0)), S_OK);
  ASSERT_EQ(graph->Render(source->OutputPin(1)), S_OK);
  FakeRenderer* video = Renderer(u"Video Renderer");
  FakeRenderer* audio = Renderer(u"Audio Renderer");
  LONGLONG value = -1;
  ASSERT_EQ(graph->GetDuration(&value), S_OK);
  EXPECT_EQ(value, 60 * kSecond);
  ASSERT_EQ(graph->GetStopPosition(&value), S_OK);
  EXPECT_EQ(value, 60 * kSecond);
  DWORD capabilities = 0;
  ASSERT_EQ(graph->GetCapabilities(&capabilities), S_OK);
  EXPECT_EQ(capabilities & (AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos |
                            AM_SEEKING_CanGetDuration),
            AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration);

  ASSERT_EQ(graph->Run(), S_OK);
  // The graph is now 10 seconds into the stream.
  clock->Advance(kLatency + 10 * kSecond);

  struct Step {
    const char* name;
    HRESULT (FilterGraphManager::*before)();  // a state change first, or null
    LONGLONG target;
    DWORD flags;
    LONGLONG expectedSeek;  // what the source is told
    OAFilterState state;
    LONGLONG later;  // the position one second (plus the start latency when running) later
  };
  // The steps build on each other. The 31s left by the first step, minus 11s, gives the 20s of the
  // relative seek. The -5s absolute target is clamped to 0. Paused and stopped seeks leave the
  // position where they put it.
  const Step steps[] = {
      {"absolute while running", nullptr, 30 * kSecond, AM_SEEKING_AbsolutePositioning,
       30 * kSecond, State_Running, 31 * kSecond},
      {"relative while running", nullptr, -11 * kSecond, AM_SEEKING_RelativePositioning,
       20 * kSecond, State_Running, 21 * kSecond},
      {"before the beginning", nullptr, -5 * kSecond, AM_SEEKING_AbsolutePositioning, 0,
       State_Running, kSecond},
      {"absolute while paused", &FilterGraphManager::Pause, 45 * kSecond,
       AM_SEEKING_AbsolutePositioning, 45 * kSecond, State_Paused, 45 * kSecond},
      {"while stopped", &FilterGraphManager::Stop, 12 * kSecond, AM_SEEKING_AbsolutePositioning,
       12 * kSecond, State_Stopped, 12 * kSecond},
  };
  size_t seeks = 0;
  int flushes = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.before != nullptr) {
      ASSERT_EQ((graph.Get()->*step.before)(), S_OK);
    }
    FakeStateLog().Clear();
    LONGLONG target = step.target;
    ASSERT_EQ(graph->SetPositions(&target, step.flags, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_EQ(source->seeks().size(), ++seeks);
    EXPECT_EQ(source->seeks().back().current, step.expectedSeek);
    // The graph resolves relative and clamped targets itself, so the source is only ever told an
    // absolute position.
    EXPECT_EQ(source->seeks().back().currentFlags, AM_SEEKING_AbsolutePositioning);
    // The flush reaches both renderers, the video one through the grabber.
    ++flushes;
    // Each seek flushes downstream once, and the new segment starts at the position the source was
    // told.
    EXPECT_EQ(video->beginFlushes(), flushes);
    EXPECT_EQ(video->endFlushes(), flushes);
    EXPECT_EQ(audio->beginFlushes(), flushes);
    EXPECT_EQ(video->newSegments().back(), step.expectedSeek);

    OAFilterState state = -1;
    ASSERT_EQ(graph->GetState(0, &state), S_OK);
    EXPECT_EQ(state, step.state);
    ASSERT_EQ(graph->GetCurrentPosition(&value), S_OK);
    EXPECT_EQ(value, step.expectedSeek);
    if (step.state == State_Running) {
      // Paused for the seek, then run on a new timeline.
      const std::vector<std::string> log = FakeStateLog().Entries();
      // Only a running graph is paused for the seek and run again; a paused or stopped one gets no
      // state calls at all.
      EXPECT_LT(Position(log, "Video Renderer Pause"), Position(log, "Video Renderer Run"));
      // The new run starts L after the seek. Advancing by L brings the clock to the moment the new
      // position is presented.
      EXPECT_EQ(video->runStarts().back(), clock->now() + kLatency);
      clock->Advance(kLatency);
    } else {
      EXPECT_TRUE(FakeStateLog().Entries().empty());
    }
    clock->Advance(kSecond);
    ASSERT_EQ(graph->GetCurrentPosition(&value), S_OK);
    EXPECT_EQ(value, step.later);
  }

  // A run after a seek in Paused starts from the new position; positions stop at the end.
  LONGLONG target = 45 * kSecond;
  ASSERT_EQ(graph->Pause(), S_OK);
  ASSERT_EQ(graph->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  // 45s + 100s would be 145s, but the position is clamped to the 60-second duration.
  clock->Advance(kLatency + 100 * kSecond);
  LONGLONG stop = -1;
  ASSERT_EQ(graph->GetPositions(&value, &stop), S_OK);
  EXPECT_EQ(value, 60 * kSecond);
  EXPECT_EQ(stop, 60 * kSecond);

  // Only the stop position: passed on, the position stays.
  stop = 50 * kSecond;
  ASSERT_EQ(
      graph->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning),
      S_OK);
  // Only the stop position reaches the source; the current position is left as it was.
  EXPECT_FALSE(source->seeks().back().hasCurrent);
  EXPECT_EQ(source->seeks().back().stop, 50 * kSecond);
  // A null current position with absolute positioning asked for is E_POINTER.
  EXPECT_EQ(graph->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_POINTER);
  EXPECT_EQ(graph->GetCurrentPosition(nullptr), E_POINTER);
  ASSERT_EQ(graph->Stop(), S_OK);
}

TEST_F(FilterGraphManagerTest, WithoutASeekableSourceOnlyThePositionIsKnown) {
  ComPtr<FakeSource> source = AddSource({FakeMediaType(MEDIATYPE_Video, kH264)});
  ASSERT_EQ(graph->Render(source->OutputPin(0)), S_OK);
  LONGLONG value = -1;
  EXPECT_EQ(graph->GetDuration(&value), E_NOTIMPL);
  EXPECT_EQ(graph->GetStopPosition(&value), E_NOTIMPL);
  LONGLONG target = kSecond;
  EXPECT_EQ(graph->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_NOTIMPL);
  DWORD capabilities = 0;
  ASSERT_EQ(graph->GetCapabilities(&capabilities), S_OK);
  // Without a seekable source, only CanGetCurrentPos is reported, since the position comes from
  // the clock alone.
  EXPECT_EQ(capabilities, AM_SEEKING_CanGetCurrentPos);
  ASSERT_EQ(graph->Run(), S_OK);
  clock->Advance(kLatency + 7 * kSecond);
  ASSERT_EQ(graph->GetCurrentPosition(&value), S_OK);
  // The position still follows the clock: L + 7s after Run it reads 7s.
  EXPECT_EQ(value, 7 * kSecond);
  ASSERT_EQ(graph->Stop(), S_OK);
}

TEST_F(FilterGraphManagerTest, VideoWindowAndVolumeGoToTheRenderers) {
  ComPtr<IVideoWindow> window;
  ComPtr<IBasicAudio> audio;
  ASSERT_EQ(graph->QueryInterface(IID_IVideoWindow, window.PutVoid()), S_OK);
  ASSERT_EQ(graph->QueryInterface(IID_IBasicAudio, audio.PutVoid()), S_OK);
  LONG left = -1, top = -1, width = -1, height = -1;
  // The faces can be obtained before any renderer exists, but each call fails with E_NOINTERFACE
  // until a filter offers the interface.
  EXPECT_EQ(window->GetWindowPosition(&left, &top, &width, &height), E_NOINTERFACE);
  EXPECT_EQ(window->put_Owner(7), E_NOINTERFACE);
  EXPECT_EQ(audio->put_Volume(kVolumeSilence), E_NOINTERFACE);

  ComPtr<FakeSource> source =
      AddSource({FakeMediaType(MEDIATYPE_Video, kH264), FakeMediaType(MEDIATYPE_Audio, kAac)});
  ASSERT_EQ(graph->Render(source->OutputPin(0)), S_OK);
  ASSERT_EQ(window->GetWindowPosition(&left, &top, &width, &height), S_OK);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(top, 0);
  // The window position is read from the new video renderer, here the fake's native size.
  EXPECT_EQ(width, FakeRenderer::kNativeWidth);
  EXPECT_EQ(height, FakeRenderer::kNativeHeight);
  EXPECT_EQ(audio->put_Volume(kVolumeSilence), E_NOINTERFACE);  // no audio renderer yet
  ASSERT_EQ(graph->Render(source->OutputPin(1)), S_OK);

  EXPECT_EQ(window->put_Owner(7), S_OK);
  EXPECT_EQ(window->put_WindowStyle(WS_CHILD), S_OK);
  EXPECT_EQ(window->SetWindowPosition(0, 0, 640, 480), S_OK);
  EXPECT_EQ(window->put_MessageDrain(7), S_OK);
  EXPECT_EQ(window->put_FullScreenMode(OATRUE), S_OK);
  EXPECT_EQ(window->put_Visible(OAFALSE), S_OK);
  EXPECT_EQ(audio->put_Volume(kVolumeSilence), S_OK);
  // The audio renderer refuses a positive volume. Only accepted calls appear in the call log
  // checked below.
  EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
  EXPECT_EQ(audio->put_Balance(-300), S_OK);
  // Calls arrive in the order they were made. OATRUE is logged as its value, -1.
  EXPECT_EQ(Renderer(u"Video Renderer")->calls(),
            (std::vector<std::string>{"put_Owner 7", "put_WindowStyle " + std::to_string(WS_CHILD),
                                      "SetWindowPosition 0 0 640 480", "put_MessageDrain 7",
                                      "put_FullScreenMode -1", "put_Visible 0"}));
  EXPECT_EQ(Renderer(u"Audio Renderer")->calls(),
            (std::vector<std::string>{"put_Volume -10000", "put_Balance -300"}));

  OAHWND owner = 0;
  ASSERT_EQ(window->get_Owner(&owner), S_OK);
  EXPECT_EQ(owner, 7u);
  LONG value = 0;
  ASSERT_EQ(window->get_FullScreenMode(&value), S_OK);
  EXPECT_EQ(value, OATRUE);
  ASSERT_EQ(audio->get_Volume(&value), S_OK);
  EXPECT_EQ(value, kVolumeSilence);
  ASSERT_EQ(window->GetWindowPosition(&left, &top, &width, &height), S_OK);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(window->get_Owner(nullptr), E_POINTER);
  EXPECT_EQ(window->GetWindowPosition(&left, nullptr, &width, &height), E_POINTER);
  EXPECT_EQ(audio->get_Volume(nullptr), E_POINTER);
}

TEST_F(FilterGraphManagerTest, RemoveFilterBreaksBothSidesOfItsConnections) {
  ComPtr<SampleGrabber> grabber = AddGrabber(MEDIATYPE_Video, u"Video Grabber");
  ComPtr<FakeSource> source = AddSource({FakeMediaType(MEDIATYPE_Video, kH264)});
  ASSERT_EQ(graph->Render(source->OutputPin(0)), S_OK);
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(graph->FindFilterByName(u"Video Renderer", renderer.Put()), S_OK);

  ASSERT_EQ(graph->Run(), S_OK);
  // RemoveFilter is refused while the graph runs, and the grabber stays connected.
  EXPECT_EQ(graph->RemoveFilter(grabber.Get()), VFW_E_NOT_STOPPED);
  ASSERT_EQ(graph->Stop(), S_OK);
  ASSERT_EQ(graph->RemoveFilter(grabber.Get()), S_OK);
  // Removing the grabber broke both of its connections on both sides: the source's output, the
  // renderer's input and the grabber's own pins.
  EXPECT_FALSE(IsPinConnected(source->OutputPin(0)));
  EXPECT_FALSE(IsPinConnected(AsFake<FakeRenderer>(renderer.Get())->InputPin()));
  EXPECT_FALSE(IsPinConnected(PinOf(grabber.Get(), u"Input").Get()));
  EXPECT_FALSE(IsPinConnected(PinOf(grabber.Get(), u"Output").Get()));
  EXPECT_EQ(FilterNames(graph.Get()), (std::vector<std::u16string>{u"Source", u"Video Renderer"}));
  EXPECT_EQ(graph->RemoveFilter(nullptr), E_POINTER);
}

TEST_F(FilterGraphManagerTest, LastReleaseStopsDisconnectsAndLetsGoOfEveryFilter) {
  FakeClasses().fileSource.types = {FakeMediaType(MEDIATYPE_Video, kH264),
                                    FakeMediaType(MEDIATYPE_Audio, kAac)};
  ComPtr<SampleGrabber> videoGrabber = AddGrabber(MEDIATYPE_Video, u"Video Grabber");
  ComPtr<SampleGrabber> audioGrabber = AddGrabber(MEDIATYPE_Audio, u"Audio Grabber");
  ASSERT_EQ(graph->RenderFile(u"/media/clip.mp4", nullptr), S_OK);
  ComPtr<IMediaControl> control;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.PutVoid()), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  // Three fakes are alive: the file source and the two renderers made for the grabbers' outputs.
  // The grabbers are real filters and are not counted.
  EXPECT_EQ(LiveFakeFilters(), 3);

  // The IMediaControl face is the same object, so it now holds the graph's last reference.
  graph.Reset();
  FakeStateLog().Clear();
  control.Reset();  // the last reference
  // The fakes ask the graph for their names while it goes (QueryFilterInfo adds a reference).
  const std::vector<std::string> log = FakeStateLog().Entries();
  // The teardown stopped the renderers before releasing them.
  EXPECT_GE(Position(log, "Video Renderer Stop"), 0);
  EXPECT_GE(Position(log, "Audio Renderer Stop"), 0);
  EXPECT_EQ(LiveFakeFilters(), 0);
  // The test still holds the grabbers, so they outlive the graph. They were stopped, had both
  // sides disconnected, and left the graph.
  for (SampleGrabber* grabber : {videoGrabber.Get(), audioGrabber.Get()}) {
    FILTER_STATE state = State_Running;
    grabber->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_FALSE(IsPinConnected(PinOf(grabber, u"Input").Get()));
    EXPECT_FALSE(IsPinConnected(PinOf(grabber, u"Output").Get()));
    FILTER_INFO info = {};
    ASSERT_EQ(grabber->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
  }
}

TEST_F(FilterGraphManagerTest, OneObjectAnswersForEveryFaceOnceRegistered) {
  ComPtr<IGraphBuilder> builder;
  // Until RegisterFilterGraph is called, CLSID_FilterGraph has no class factory.
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             builder.PutVoid()),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(RegisterFilterGraph(), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             builder.PutVoid()),
            S_OK);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(builder->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  // Every face answers IID_IUnknown with the same pointer, so all of them belong to one COM
  // object.
  for (const IID& iid : {IID_IUnknown, IID_IFilterGraph, IID_IGraphBuilder, IID_IMediaControl,
                         IID_IMediaSeeking, IID_IVideoWindow, IID_IBasicAudio}) {
    ComPtr<IUnknown> face;
    ASSERT_EQ(builder->QueryInterface(iid, face.PutVoid()), S_OK);
    ComPtr<IUnknown> back;
    ASSERT_EQ(face->QueryInterface(IID_IUnknown, back.PutVoid()), S_OK);
    EXPECT_EQ(back.Get(), identity.Get());
  }
  ComPtr<IUnknown> none;
  // A refused interface leaves the out pointer null.
  EXPECT_EQ(builder->QueryInterface(IID_IBaseFilter, none.PutVoid()), E_NOINTERFACE);
  EXPECT_EQ(none.Get(), nullptr);
  // Revoking the class restores the unregistered state that the first CoCreateInstance expects.
  RevokeClassFactory(CLSID_FilterGraph);
}

}  // namespace
}  // namespace velmora
