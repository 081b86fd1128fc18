// The compressor settings without a window: the frame rate reduced and sent as the driver
// message, the quality trackbar's position and label from the compressor's capabilities and
// quality, and the quality sent back as position / 100.
#include "server/capture/compressor_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/media/capture_graph_builder.h"
#include "platform/media/filter_base.h"
#include "platform/media/filter_graph_manager.h"
#include "platform/media/video_compression.h"
#include "server/capture/server_graph.h"

namespace velmora::server {
namespace {

// Records what the settings do to the dialog's controls.
class RecordingControls : public CompressorControls {
 public:
  // Each override only stores its argument, so a test reads back the last value pushed to each
  // control.
  void EnableConfig(bool enabled) override { configEnabled = enabled; }
  void EnableQuality(bool enabled) override { qualityEnabled = enabled; }
  void SetQualityPosition(int value) override { position = value; }
  void SetQualityLabel(const std::string& text) override { label = text; }

  // Both start enabled and the position at -1, so a test sees whether PrepareVideoCompressor
  // actively disabled a control, and -1 means the position was never set.
  bool configEnabled = true;
  bool qualityEnabled = true;
  int position = -1;
  std::string label;
};

// A compressor without pins that offers the two settings interfaces and records their calls.
class FakeCompressor final : public FilterBase,
                             public IAMVfwCompressDialogs,
                             public IAMVideoCompression {
 public:
  // The constructor is private, so fakes are made only here and are always held by a ComPtr.
  static ComPtr<FakeCompressor> Create() { return ComPtr<FakeCompressor>(new FakeCompressor()); }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    // Each flag hides one interface so a test can model compressors lacking it; on success a
    // reference is added as COM requires, because the caller releases what it receives.
    if (iid == IID_IAMVfwCompressDialogs && offersDialogs) {
      *object = static_cast<IAMVfwCompressDialogs*>(this);
    } else if (iid == IID_IAMVideoCompression && offersCompression) {
      *object = static_cast<IAMVideoCompression*>(this);
    } else {
      return FilterBase::QueryInterface(iid, object);
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return FilterBase::AddRef(); }
  ULONG Release() override { return FilterBase::Release(); }

  // IAMVfwCompressDialogs
  HRESULT ShowDialog(int dialog, OAHWND owner) override {
    dialogs.push_back({dialog, owner});
    // Every dialog request is recorded; only the QueryConfig probe returns the adjustable result,
    // so a test can refuse configuration while the Config dialog itself still succeeds.
    return dialog == VfwCompressDialog_QueryConfig ? queryConfigResult : S_OK;
  }
  HRESULT GetState(void*, int*) override { return E_NOTIMPL; }
  HRESULT SetState(void*, int) override { return E_NOTIMPL; }
  HRESULT SendDriverMessage(int message, LONG_PTR dw1, LONG_PTR dw2) override {
    lastMessage = message;
    lastSize = dw2;
    // The frames struct is copied out at once, because ApplyFrameRate passes the address of a
    // local that is gone after the call.
    std::memcpy(&lastFrames, reinterpret_cast<const void*>(dw1), sizeof lastFrames);
    return ICERR_OK;
  }

  // IAMVideoCompression
  HRESULT put_KeyFrameRate(LONG) override { return E_NOTIMPL; }
  HRESULT get_KeyFrameRate(LONG*) override { return E_NOTIMPL; }
  HRESULT put_PFramesPerKeyFrame(LONG) override { return E_NOTIMPL; }
  HRESULT get_PFramesPerKeyFrame(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Quality(double value) override {
    qualitiesPut.push_back(value);
    return S_OK;
  }
  HRESULT get_Quality(double* value) override {
    *value = quality;
    return S_OK;
  }
  HRESULT put_WindowSize(DWORDLONG) override { return E_NOTIMPL; }
  HRESULT get_WindowSize(DWORDLONG*) override { return E_NOTIMPL; }
  HRESULT GetInfo(LPWSTR, int*, LPWSTR, int*, LONG* keyFrameRate, LONG* pFrames, double* defaultQ,
                  LONG* caps) override {
    // Fills only the outputs the caller passes, which lets GetInfo be called with null name and
    // size pointers.
    if (keyFrameRate != nullptr) *keyFrameRate = 25;
    if (pFrames != nullptr) *pFrames = 0;
    if (defaultQ != nullptr) *defaultQ = defaultQuality;
    if (caps != nullptr) *caps = capabilities;
    return S_OK;
  }
  HRESULT OverrideKeyFrame(LONG) override { return E_NOTIMPL; }
  HRESULT OverrideFrameSize(LONG, LONG) override { return E_NOTIMPL; }

  bool offersDialogs = true;
  bool offersCompression = true;
  HRESULT queryConfigResult = S_OK;
  // Below zero by default, so get_Quality reports no current value and the trackbar falls back to
  // defaultQuality.
  double quality = -1;
  double defaultQuality = 0.5;
  LONG capabilities = CompressionCaps_CanQuality;
  std::vector<std::pair<int, OAHWND>> dialogs;
  std::vector<double> qualitiesPut;
  int lastMessage = 0;
  LONG_PTR lastSize = 0;
  ICCOMPRESSFRAMES lastFrames = {};

 protected:
  // With no pins there is no input connection, so PrepareVideoCompressor reads no frame rate in
  // these tests.
  int PinCount() override { return 0; }
  IPin* PinAt(int) override { return nullptr; }

 private:
  FakeCompressor() : FilterBase(GUID_NULL) {}
};

class CompressorSettingsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Registering the graph and builder classes once lets ResetGraph create them in every test of
    // the suite.
    ASSERT_EQ(RegisterFilterGraph(), S_OK);
    ASSERT_EQ(RegisterCaptureGraphBuilder(), S_OK);
  }
  void TearDown() override {
    // TheServerGraph is process-wide and holds references on each test's fake, so they are
    // released here to keep the tests independent.
    ReleaseCompressorHandles();
    ServerGraph& handles = TheServerGraph();
    if (handles.graph != nullptr) handles.graph->Release();
    handles.graph = nullptr;
    if (handles.builder != nullptr) handles.builder->Release();
    handles.builder = nullptr;
  }
};

// Traced: 416666 halves once to 5000000/208333, whose scale is odd and no multiple of 5. 1000000
// (2^6 * 5^6) halves six times to 156250/15625, then divides by five six times to 10/1.
TEST(FrameRateTest, ReducedByTwosAndFives) {
  const struct {
    uint32_t averageFrameTime;
    uint32_t rate;
    uint32_t scale;
  } cases[] = {
      {400000, 25, 1}, {333333, 10000000, 333333}, {666666, 5000000, 333333},
      {0, 1, 0},       {416666, 5000000, 208333},  {1000000, 10, 1},
  };
  for (const auto& c : cases) {
    const FrameRate reduced = ReduceFrameRate(c.averageFrameTime);
    EXPECT_EQ(reduced.rate, c.rate) << c.averageFrameTime;
    EXPECT_EQ(reduced.scale, c.scale) << c.averageFrameTime;
  }
}

TEST(FrameRateTest, SentAsTheFramesInfoMessageWithOnlyRateAndScale) {
  ComPtr<FakeCompressor> compressor = FakeCompressor::Create();
  // Only the low 32 bits of the frame time count.
  ApplyFrameRate(compressor.Get(), (int64_t{1} << 32) + 400000);
  EXPECT_EQ(compressor->lastMessage, ICM_COMPRESS_FRAMES_INFO);
  // 64 is the frames struct's size, passed as the message's second parameter.
  EXPECT_EQ(compressor->lastSize, 64);
  ICCOMPRESSFRAMES expected = {};
  expected.dwRate = 25;
  expected.dwScale = 1;
  // Compared bytewise, so every field besides rate and scale must have arrived as zero.
  EXPECT_EQ(std::memcmp(&compressor->lastFrames, &expected, sizeof expected), 0);
}

TEST_F(CompressorSettingsTest, QualityTrackbarFollowsTheCompressor) {
  const struct {
    const char* name;
    double quality;
    double defaultQuality;
    LONG capabilities;
    bool enabled;
    int position;
  } cases[] = {
      {"current quality", 0.755, 0.5, CompressionCaps_CanQuality, true, 75},
      {"below zero shows the default", -1, 0.42, CompressionCaps_CanQuality, true, 42},
      {"no quality capability", 0.8, 0.5, CompressionCaps_CanKeyFrame, false, -1},
  };
  // 0.755 truncates to 75; the -1 case shows the default 0.42; a compressor with only the
  // key-frame capability leaves quality disabled and the position at -1.
  for (const auto& c : cases) {
    ComPtr<FakeCompressor> compressor = FakeCompressor::Create();
    compressor->quality = c.quality;
    compressor->defaultQuality = c.defaultQuality;
    compressor->capabilities = c.capabilities;
    RecordingControls controls;
    // Each iteration prepares again, which first releases the previous iteration's handles.
    ASSERT_TRUE(PrepareVideoCompressor(compressor.Get(), nullptr, &controls)) << c.name;
    EXPECT_EQ(controls.qualityEnabled, c.enabled) << c.name;
    EXPECT_EQ(controls.position, c.position) << c.name;
    if (c.enabled) {
      EXPECT_EQ(controls.label, std::to_string(c.position)) << c.name;
    }
    // Config is enabled in every case because the fake's QueryConfig answers S_OK.
    EXPECT_TRUE(controls.configEnabled) << c.name;
    EXPECT_EQ(TheServerGraph().videoCompression,
              static_cast<IAMVideoCompression*>(compressor.Get()))
        << c.name;
  }
}

TEST_F(CompressorSettingsTest, ConfigNeedsTheDialogsAndTheirQuery) {
  ComPtr<FakeCompressor> refusing = FakeCompressor::Create();
  // S_FALSE succeeds but is not S_OK, so Config must stay off.
  refusing->queryConfigResult = S_FALSE;
  RecordingControls controls;
  ASSERT_TRUE(PrepareVideoCompressor(refusing.Get(), nullptr, &controls));
  EXPECT_FALSE(controls.configEnabled);

  ComPtr<FakeCompressor> without = FakeCompressor::Create();
  without->offersDialogs = false;
  without->offersCompression = false;
  RecordingControls bare;
  ASSERT_TRUE(PrepareVideoCompressor(without.Get(), nullptr, &bare));
  EXPECT_FALSE(bare.configEnabled);
  EXPECT_FALSE(bare.qualityEnabled);
  // With neither interface offered, both handles end up null.
  EXPECT_EQ(TheServerGraph().compressorDialogs, nullptr);
  EXPECT_EQ(TheServerGraph().videoCompression, nullptr);
  ShowCompressorConfig(7);  // no dialogs handle: nothing happens
}

TEST_F(CompressorSettingsTest, MovingTheTrackbarSetsLabelAndQuality) {
  ComPtr<FakeCompressor> compressor = FakeCompressor::Create();
  RecordingControls controls;
  ASSERT_TRUE(PrepareVideoCompressor(compressor.Get(), nullptr, &controls));
  SetQuality(37, &controls);
  EXPECT_EQ(controls.label, "37");
  ASSERT_EQ(compressor->qualitiesPut.size(), 1u);
  EXPECT_DOUBLE_EQ(compressor->qualitiesPut[0], 0.37);
  // The owner value 7 must reach the compressor's Config dialog unchanged.
  ShowCompressorConfig(7);
  ASSERT_FALSE(compressor->dialogs.empty());
  EXPECT_EQ(compressor->dialogs.back().first, VfwCompressDialog_Config);
  EXPECT_EQ(compressor->dialogs.back().second, 7u);
}

}  // namespace
}  // namespace velmora::server
