// The capture graph as the settings dialog builds it, with the real media layer and the
// always-present "Test Pattern" and "Test Tone" devices: each of the four cases connects the
// grabber it should, renders the local display or playback, and an audio-only graph starts with
// the empty video area and a channel.
#include "server/capture/capture_graph.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/com/com_ptr.h"
#include "platform/media/gst/audio_renderer.h"
#include "platform/media/gst/media_layer.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_subtype.h"
#include "platform/media/pin.h"
#include "platform/media/wave_format.h"
#include "platform/net/testing/loopback.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "server/capture/audio_formats.h"
#include "server/capture/compressor_settings.h"
#include "server/capture/server_graph.h"
#include "server/capture/server_settings.h"
#include "server/capture/source_lists.h"

namespace velmora::server {
namespace {

// Lets PrepareVideoCompressor run without a dialog by ignoring every control call.
class NoControls : public CompressorControls {
 public:
  void EnableConfig(bool) override {}
  void EnableQuality(bool) override {}
  void SetQualityPosition(int) override {}
  void SetQualityLabel(const std::string&) override {}
};

class CaptureGraphTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(StartMediaLayer(), S_OK);
    UseSilentAudioOutput(true);
  }

  // Order: grabbers, then the remembered compressor reset, a fresh graph, and last the source
  // lists, whose filters the tests borrow through Named.
  void SetUp() override {
    TheGrabberPair() = CreateGrabberPair();
    ASSERT_NE(TheGrabberPair(), nullptr);
    TheServerSettings().rememberedAudioCompressor = -1;
    ASSERT_TRUE(ResetGraph());
    EnumerateSources(&lists_);
  }

  void TearDown() override {
    // Released in this order: graph controls and compressor handles, then format types and source
    // lists, then graph and builder, and last the grabber pair.
    ReleaseGraphControls();
    ReleaseCompressorHandles();
    EmptyAudioFormatList(&formats_);
    ReleaseSourceLists(&lists_);
    ServerGraph& handles = TheServerGraph();
    if (handles.graph != nullptr) handles.graph->Release();
    handles.graph = nullptr;
    if (handles.builder != nullptr) handles.builder->Release();
    handles.builder = nullptr;
    DestroyGrabberPair(TheGrabberPair());
    TheGrabberPair() = nullptr;
  }

  // Returns a borrowed filter, or null when no item has that name, which the tests assert against.
  static IBaseFilter* Named(const std::vector<SourceItem>& items, const std::string& name) {
    for (const SourceItem& item : items) {
      if (item.name == name) return item.filter;
    }
    return nullptr;
  }

  // The grabber's connected type (all zero when unconnected).
  static AM_MEDIA_TYPE Connected(ISampleGrabber* grabber) {
    AM_MEDIA_TYPE type = {};
    // On failure the type is reset to all zero, so majortype equals GUID_NULL; on success the
    // caller must free it.
    if (FAILED(grabber->GetConnectedMediaType(&type))) type = {};
    return type;
  }

  // Whether the grabber's output pin is connected.
  static bool OutputConnected(IBaseFilter* grabber) {
    ComPtr<IPin> output;
    // Passing 0 for the unconnected flag finds the output pin whether or not it is connected,
    // unlike the free-pin search BuildCaptureGraph uses.
    TheServerGraph().builder->FindPin(grabber, PINDIR_OUTPUT, nullptr, nullptr, 0, 0, output.Put());
    ComPtr<IPin> other;
    // ConnectedTo succeeds only when the pin has a peer.
    return output && SUCCEEDED(output->ConnectedTo(other.Put()));
  }

  // Looks up the names BuildCaptureGraph and the graph give to filters.
  static bool GraphHas(const char16_t* name) {
    ComPtr<IBaseFilter> filter;
    return SUCCEEDED(TheServerGraph().graph->FindFilterByName(name, filter.Put()));
  }

  SourceLists lists_;
  AudioFormatList formats_;
};

TEST_F(CaptureGraphTest, RawVideoAndAudioReachTheirGrabbersAndArePlayedLocally) {
  CaptureChoice choice;
  choice.videoDevice = Named(lists_.videoDevices, "Test Pattern");
  choice.audioDevice = Named(lists_.audioDevices, "Test Tone");
  ASSERT_NE(choice.videoDevice, nullptr);
  ASSERT_NE(choice.audioDevice, nullptr);
  BuildCaptureGraph(choice);
  GrabberPair* pair = TheGrabberPair();
  AM_MEDIA_TYPE video = Connected(pair->videoGrabberControl);
  AM_MEDIA_TYPE audio = Connected(pair->audioGrabberControl);
  EXPECT_EQ(video.majortype, MEDIATYPE_Video);
  EXPECT_EQ(audio.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(audio.subtype, MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_PCM));
  FreeMediaType(video);
  FreeMediaType(audio);
  // Both outputs are connected because BuildCaptureGraph renders them when no compressor is
  // chosen.
  EXPECT_TRUE(OutputConnected(pair->videoGrabber));
  EXPECT_TRUE(OutputConnected(pair->audioGrabber));
  EXPECT_TRUE(GraphHas(u"Video Source"));
  EXPECT_TRUE(GraphHas(u"Audio Source"));
}

TEST_F(CaptureGraphTest, WithCompressorsTheGrabbersTakeCompressedStreams) {
  CaptureChoice choice;
  choice.videoDevice = Named(lists_.videoDevices, "Test Pattern");
  choice.videoCompressor = Named(lists_.videoCompressors, "H.264 (x264)");
  choice.audioDevice = Named(lists_.audioDevices, "Test Tone");
  ASSERT_NE(choice.videoCompressor, nullptr);
  // ListAudioFormats takes an index, so the Opus entry's position is looked up.
  int opus = -1;
  for (size_t i = 0; i < lists_.audioCompressors.size(); ++i) {
    if (lists_.audioCompressors[i].name == "Opus") opus = static_cast<int>(i);
  }
  ASSERT_GE(opus, 0);
  choice.audioCompressor = lists_.audioCompressors[opus].filter;
  NoControls controls;
  // This must run before BuildCaptureGraph: it rebuilds the graph with device and compressor
  // already connected, which the compressor case of BuildCaptureGraph expects.
  ASSERT_TRUE(PrepareVideoCompressor(choice.videoCompressor, choice.videoDevice, &controls));
  ListAudioFormats(opus, lists_.audioCompressors, &formats_);
  ASSERT_GE(formats_.items.size(), 2u);
  // The second format is picked so that matching tag, rate and channels below show that the format
  // set through IAMStreamConfig reached the grabber.
  choice.audioFormat = formats_.items[1].type;
  BuildCaptureGraph(choice);

  GrabberPair* pair = TheGrabberPair();
  AM_MEDIA_TYPE video = Connected(pair->videoGrabberControl);
  EXPECT_EQ(video.subtype, MediaSubtypeFromFourcc(MakeFourcc('H', '2', '6', '4')));
  FreeMediaType(video);
  // The compressed video is not rendered again: the local display is the device's preview.
  EXPECT_FALSE(OutputConnected(pair->videoGrabber));
  // The display comes from the device's preview stream.
  EXPECT_TRUE(GraphHas(u"Video Renderer"));
  AM_MEDIA_TYPE audio = Connected(pair->audioGrabberControl);
  ASSERT_EQ(audio.formattype, FORMAT_WaveFormatEx);
  const auto* chosen = reinterpret_cast<const WAVEFORMATEX*>(formats_.items[1].type->pbFormat);
  const auto* got = reinterpret_cast<const WAVEFORMATEX*>(audio.pbFormat);
  EXPECT_EQ(got->wFormatTag, chosen->wFormatTag);
  EXPECT_EQ(got->nSamplesPerSec, chosen->nSamplesPerSec);
  EXPECT_EQ(got->nChannels, chosen->nChannels);
  FreeMediaType(audio);
  EXPECT_TRUE(OutputConnected(pair->audioGrabber));
}

TEST_F(CaptureGraphTest, ADeviceOfTheOtherMajorTypeLeavesItsGrabberUnconnected) {
  CaptureChoice choice;
  // A video device cannot feed the audio grabber, so the connection fails unchecked.
  choice.audioDevice = Named(lists_.videoDevices, "Test Pattern");  // a video device as audio
  BuildCaptureGraph(choice);
  AM_MEDIA_TYPE audio = Connected(TheGrabberPair()->audioGrabberControl);
  // Connected zeroed the type because the grabber has none.
  EXPECT_EQ(audio.majortype, GUID_NULL);
}

TEST_F(CaptureGraphTest, AudioOnlyStartsWithTheEmptyVideoAreaAndAChannel) {
  TheServerSettings().bindAddress = "127.0.0.1";
  {
    // The probe's bound loopback port becomes the server's port; the probe goes out of scope
    // before StartGraph.
    auto probe = net::testing::BoundLoopbackSocket();
    TheServerSettings().port = std::to_string(ntohs(probe->LocalAddress()->port));
  }
  TheServerSettings().clientsPerRoute = 10;
  TheServerSettings().routes = 2;
  CaptureChoice choice;
  choice.audioDevice = Named(lists_.audioDevices, "Test Tone");
  BuildCaptureGraph(choice);
  EXPECT_FALSE(GraphHas(u"Video Grabber"));

  // SetWindowPos moves the right and bottom edges, so the client rect reports whatever size
  // StartGraph sets.
  class Window : public ui::Window {
   public:
    ui::WindowHandle handle() const override { return 3; }
    ui::Rect GetWindowRect() const override { return outer; }
    ui::Rect GetClientRect() const override { return {0, 0, outer.width(), outer.height()}; }
    void SetWindowPos(int, int, int cx, int cy, uint32_t) override {
      outer.right = outer.left + cx;
      outer.bottom = outer.top + cy;
    }
    ui::Rect outer{0, 0, 640, 480};
  } window;
  // With no video grabber in the graph, StartGraph is expected to size the window to the empty
  // video area, open a channel and run the graph.
  StartGraph(&window, nullptr);
  EXPECT_EQ(window.GetClientRect().width(), kNoVideoWidth);
  EXPECT_EQ(window.GetClientRect().height(), kNoVideoHeight);
  ASSERT_NE(TheGrabberPair()->channel, nullptr);
  OAFilterState state = 0;
  ASSERT_NE(TheServerGraph().control, nullptr);
  // A timeout of 0 reads the current state without waiting.
  TheServerGraph().control->GetState(0, &state);
  EXPECT_EQ(state, State_Running);
}

}  // namespace
}  // namespace velmora::server
