// The audio format list: filled from the chosen compressor's output formats with their
// descriptions, kept when the same compressor is chosen again, emptied and refilled for
// another, and left empty and disabled for a compressor without formats.
#include "server/capture/audio_formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/media/capture_graph_builder.h"
#include "platform/media/filter_base.h"
#include "platform/media/filter_graph_manager.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_subtype.h"
#include "platform/media/stream_config.h"
#include "platform/media/wave_format.h"
#include "server/capture/server_graph.h"
#include "server/capture/server_settings.h"

namespace velmora::server {
namespace {

// A compressor without pins whose IAMStreamConfig lists PCM formats at the given rates (or
// offers no IAMStreamConfig at all when `rates` is null).
class FakeAudioCompressor final : public FilterBase, public IAMStreamConfig {
 public:
  // The returned ComPtr holds the only reference; the fixture detaches it into a SourceItem and
  // releases it in TearDown.
  static ComPtr<FakeAudioCompressor> Create(std::vector<DWORD>* rates) {
    return ComPtr<FakeAudioCompressor>(new FakeAudioCompressor(rates));
  }

  // IAMStreamConfig is answered only when rates were given, so the compressor made with null makes
  // FindInterface find nothing; every other interface goes to FilterBase.
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (iid == IID_IAMStreamConfig && rates_ != nullptr) {
      *object = static_cast<IAMStreamConfig*>(this);
      AddRef();
      return S_OK;
    }
    return FilterBase::QueryInterface(iid, object);
  }
  // Both bases forward to FilterBase, so the filter and its IAMStreamConfig share one reference
  // count.
  ULONG AddRef() override { return FilterBase::AddRef(); }
  ULONG Release() override { return FilterBase::Release(); }

  HRESULT SetFormat(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT GetFormat(AM_MEDIA_TYPE**) override { return E_NOTIMPL; }
  // One capability per rate; the size is what ListAudioFormats uses to size its capabilities
  // buffer.
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    *count = static_cast<int>(rates_->size());
    *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  // A negative index fails and one past the end returns S_FALSE with no type.
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override {
    if (index < 0) return E_INVALIDARG;
    if (static_cast<size_t>(index) >= rates_->size()) return S_FALSE;
    WAVEFORMATEX format = {};
    format.wFormatTag = 1;
    format.nChannels = 2;
    format.nSamplesPerSec = (*rates_)[index];
    format.wBitsPerSample = 16;
    // Two channels of 16 bits make 4 bytes per frame, so 48000 Hz gives 192000 bytes per second.
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = format.nSamplesPerSec * 4;
    AM_MEDIA_TYPE source = {};
    source.majortype = MEDIATYPE_Audio;
    source.subtype = MediaSubtypeFromWaveFormatTag(1);
    source.formattype = FORMAT_WaveFormatEx;
    source.pbFormat = reinterpret_cast<BYTE*>(&format);
    source.cbFormat = sizeof format;
    // The WAVEFORMATEX is on the stack, so only the copy may outlive this call and be deleted by
    // the list.
    AM_MEDIA_TYPE* made = CreateMediaType(&source);  // a deep copy
    if (made == nullptr) return E_OUTOFMEMORY;
    // The buffer ListAudioFormats passes is at least this large.
    std::memset(caps, 0, sizeof(AUDIO_STREAM_CONFIG_CAPS));
    *type = made;
    return S_OK;
  }

 protected:
  // No pins: the compressor is only queried, never connected.
  int PinCount() override { return 0; }
  IPin* PinAt(int) override { return nullptr; }

 private:
  // The rates vector is borrowed from the fixture, which outlives the compressors.
  explicit FakeAudioCompressor(std::vector<DWORD>* rates) : FilterBase(GUID_NULL), rates_(rates) {}
  std::vector<DWORD>* rates_;
};

class AudioFormatsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Registers the classes that ResetGraph creates for the builder and graph.
    ASSERT_EQ(RegisterFilterGraph(), S_OK);
    ASSERT_EQ(RegisterCaptureGraphBuilder(), S_OK);
  }
  void SetUp() override {
    // The remembered index lives in shared settings across tests, so -1 makes each test's first
    // ListAudioFormats call fill the list.
    TheServerSettings().rememberedAudioCompressor = -1;
    ASSERT_TRUE(ResetGraph());
    // Indices 0, 1 and 2 are the ones the tests pass to ListAudioFormats.
    compressors_.push_back({"two rates", FakeAudioCompressor::Create(&twoRates_).Detach()});
    compressors_.push_back({"no config", FakeAudioCompressor::Create(nullptr).Detach()});
    compressors_.push_back({"no formats", FakeAudioCompressor::Create(&noRates_).Detach()});
  }
  void TearDown() override {
    // The list's media types are freed before the compressors and graph handles are released.
    EmptyAudioFormatList(&list_);
    for (SourceItem& item : compressors_) item.filter->Release();
    ServerGraph& handles = TheServerGraph();
    handles.graph->Release();
    handles.graph = nullptr;
    handles.builder->Release();
    handles.builder = nullptr;
  }

  std::vector<DWORD> twoRates_ = {48000, 44100};
  std::vector<DWORD> noRates_;
  std::vector<SourceItem> compressors_;
  AudioFormatList list_;
};

TEST_F(AudioFormatsTest, FilledWithDescribedFormatsAndKeptForTheSameCompressor) {
  ListAudioFormats(0, compressors_, &list_);
  ASSERT_EQ(list_.items.size(), 2u);
  EXPECT_TRUE(list_.enabled);
  // The descriptions come from acmFormatDetailsA for the PCM formats the fake builds.
  EXPECT_EQ(list_.items[0].description, "48.000 kHz, 16 Bit, Stereo");
  EXPECT_EQ(list_.items[1].description, "44.100 kHz, 16 Bit, Stereo");
  ASSERT_NE(list_.items[1].type, nullptr);
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(list_.items[1].type->pbFormat)->nSamplesPerSec, 44100u);

  const AM_MEDIA_TYPE* first = list_.items[0].type;
  // The same index returns early, so the item keeps the same media type pointer.
  ListAudioFormats(0, compressors_, &list_);
  EXPECT_EQ(list_.items.size(), 2u);
  EXPECT_EQ(list_.items[0].type, first);  // not rebuilt
  // A negative index changes nothing either.
  ListAudioFormats(-1, compressors_, &list_);
  EXPECT_EQ(list_.items.size(), 2u);
}

TEST_F(AudioFormatsTest, AnotherCompressorEmptiesTheListFirst) {
  ListAudioFormats(0, compressors_, &list_);
  ListAudioFormats(1, compressors_, &list_);  // no IAMStreamConfig
  EXPECT_TRUE(list_.items.empty());
  EXPECT_FALSE(list_.enabled);
  ListAudioFormats(2, compressors_, &list_);  // no formats
  EXPECT_TRUE(list_.items.empty());
  EXPECT_FALSE(list_.enabled);
  ListAudioFormats(0, compressors_, &list_);
  EXPECT_EQ(list_.items.size(), 2u);
  // The remembered index follows the last choice that passed the early return.
  EXPECT_EQ(TheServerSettings().rememberedAudioCompressor, 0);
}

}  // namespace
}  // namespace velmora::server
