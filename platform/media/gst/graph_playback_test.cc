// Whole graphs on real files: the filter graph manager renders a generated file with both sample
// grabbers already in the graph, as the server does. Every stream passes the grabber of its
// major type with a type the mapping can carry to viewers, the callbacks see every sample with
// the marks a viewer needs, the file plays in real time, and pause and seeking act on the flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/com_ptr.h"
#include "platform/media/graph_builder.h"
#include "platform/media/gst/audio_renderer.h"
#include "platform/media/gst/media_layer.h"
#include "platform/media/gst/testing/media_files.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_control.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_seeking.h"
#include "platform/media/sample_grabber.h"
#include "platform/media/sample_grabber_cb.h"
#include "platform/os/testing/scoped_tmpdir.h"

namespace velmora {
namespace {

using testing::MediaKind;
using Clock = std::chrono::steady_clock;

// Only stops a broken test from hanging; nothing waits this long when things work.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr REFERENCE_TIME kSecond = 10'000'000;

// Records what a grabber hands to its callback.
class RecordingCallback final : public ISampleGrabberCB {
 public:
  struct Sample {
    bool sync;
    bool discontinuity;
    bool preroll;
    long length;
    Clock::time_point arrival;
  };

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
      *object = static_cast<ISampleGrabberCB*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override { return --count_; }  // lives on the test's stack

  HRESULT SampleCB(double, IMediaSample* sample) override {
    std::lock_guard lock(mutex_);
    samples_.push_back({sample->IsSyncPoint() == S_OK, sample->IsDiscontinuity() == S_OK,
                        sample->IsPreroll() == S_OK, sample->GetActualDataLength(), Clock::now()});
    changed_.notify_all();
    return S_OK;
  }
  HRESULT BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

  size_t size() {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }
  std::vector<Sample> samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  // Waits until at least `count` samples came; false after the patience.
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return samples_.size() >= count; });
  }

 private:
  std::atomic<ULONG> count_{1};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sample> samples_;  // guarded by mutex_
};

ComPtr<ISampleGrabber> MakeGrabber(const GUID& major, RecordingCallback* callback) {
  ComPtr<ISampleGrabber> grabber;
  CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_ISampleGrabber,
                   grabber.PutVoid());
  if (!grabber) return grabber;
  AM_MEDIA_TYPE restriction = {};
  restriction.majortype = major;
  grabber->SetMediaType(&restriction);
  grabber->SetCallback(callback, 0);
  return grabber;
}

ComPtr<IBaseFilter> AsFilter(ISampleGrabber* grabber) {
  ComPtr<IBaseFilter> filter;
  grabber->QueryInterface(IID_IBaseFilter, filter.PutVoid());
  return filter;
}

// A graph as the server builds it for a file: both grabbers, then the file rendered.
class GraphPlaybackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(StartMediaLayer(), S_OK);
    UseSilentAudioOutput(true);
  }

  void Build(MediaKind kind, int seconds) {
    const std::string path = testing::MakeMediaFile(kind, tmp_.path(), seconds);
    ASSERT_FALSE(path.empty());
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     graph_.PutVoid());
    ASSERT_TRUE(graph_);
    video_ = MakeGrabber(MEDIATYPE_Video, &videoCallback_);
    audio_ = MakeGrabber(MEDIATYPE_Audio, &audioCallback_);
    ASSERT_TRUE(video_ && audio_);
    ASSERT_EQ(graph_->AddFilter(AsFilter(video_.Get()).Get(), u"Video Grabber"), S_OK);
    ASSERT_EQ(graph_->AddFilter(AsFilter(audio_.Get()).Get(), u"Audio Grabber"), S_OK);
    std::u16string widePath(path.begin(), path.end());
    ASSERT_TRUE(SUCCEEDED(graph_->RenderFile(widePath.c_str(), nullptr)));
    graph_->QueryInterface(IID_IMediaControl, control_.PutVoid());
    graph_->QueryInterface(IID_IMediaSeeking, seeking_.PutVoid());
    ASSERT_TRUE(control_ && seeking_);
  }

  void TearDown() override {
    if (control_) control_->Stop();
    control_.Reset();
    seeking_.Reset();
    graph_.Reset();  // disconnects and releases every filter
    video_.Reset();
    audio_.Reset();
  }

  static bool Connected(ISampleGrabber* grabber, GUID* major, GUID* format) {
    AM_MEDIA_TYPE type = {};
    if (FAILED(grabber->GetConnectedMediaType(&type))) return false;
    *major = type.majortype;
    *format = type.formattype;
    FreeMediaType(type);
    return true;
  }

  os::testing::ScopedTmpdir tmp_;
  RecordingCallback videoCallback_;
  RecordingCallback audioCallback_;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<ISampleGrabber> video_;
  ComPtr<ISampleGrabber> audio_;
  ComPtr<IMediaControl> control_;
  ComPtr<IMediaSeeking> seeking_;
};

class EveryFileTest : public GraphPlaybackTest, public ::testing::WithParamInterface<MediaKind> {};

TEST_P(EveryFileTest, EachStreamPassesItsGrabberWholeAndInRealTime) {
  constexpr int kSeconds = 2;
  Build(GetParam(), kSeconds);
  GUID major, format;
  ASSERT_TRUE(Connected(video_.Get(), &major, &format));
  EXPECT_EQ(major, MEDIATYPE_Video);
  EXPECT_EQ(format, FORMAT_VideoInfo);
  ASSERT_TRUE(Connected(audio_.Get(), &major, &format));
  EXPECT_EQ(major, MEDIATYPE_Audio);
  EXPECT_EQ(format, FORMAT_WaveFormatEx);

  LONGLONG duration = 0;
  ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
  EXPECT_NEAR(static_cast<double>(duration) / kSecond, kSeconds, 0.2);

  const auto start = Clock::now();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  // 25 pictures a second in every test file.
  ASSERT_TRUE(videoCallback_.WaitFor(25 * kSeconds));
  ASSERT_TRUE(audioCallback_.WaitFor(10));
  const std::vector<RecordingCallback::Sample> video = videoCallback_.samples();
  EXPECT_TRUE(video.front().sync);
  EXPECT_TRUE(video.front().discontinuity);
  for (const auto& sample : video) {
    EXPECT_GT(sample.length, 0);
    EXPECT_FALSE(sample.preroll);
  }
  // The source runs at most half a second ahead of the clock: the last picture, due just before
  // the end, cannot come earlier than that.
  const double last = std::chrono::duration<double>(video.back().arrival - start).count();
  EXPECT_GE(last, kSeconds - 0.04 - 0.6);
  EXPECT_EQ(videoCallback_.size(), 25u * kSeconds);
}

INSTANTIATE_TEST_SUITE_P(Files, EveryFileTest,
                         ::testing::Values(MediaKind::kH264AacMp4, MediaKind::kMpeg4Mp3Avi,
                                           MediaKind::kVp8VorbisWebm, MediaKind::kH264AacTs,
                                           MediaKind::kTheoraOpusOgg),
                         [](const ::testing::TestParamInfo<MediaKind>& info) {
                           return std::string(testing::MediaKindName(info.param));
                         });

TEST_F(GraphPlaybackTest, PauseHoldsTheFlowAndRunGoesOn) {
  Build(MediaKind::kH264AacMp4, 4);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(videoCallback_.WaitFor(20));
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  const size_t atPause = videoCallback_.size();
  // A paused graph delivers nothing more (a sample already on its way may still land).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_LE(videoCallback_.size(), atPause + 1);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_TRUE(videoCallback_.WaitFor(100));
}

TEST_F(GraphPlaybackTest, SeekingMovesThePositionAndRestartsAtAKeyFrame) {
  Build(MediaKind::kH264AacMp4, 4);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(videoCallback_.WaitFor(10));
  // Exactly on a key frame (the test files have one a second), as a seek bar in whole seconds
  // asks.
  LONGLONG target = 2 * kSecond;
  // The first sample after the seek may come before SetPositions returns; every sample before
  // the seek but the very first is unmarked.
  const size_t beforeSeek = std::max<size_t>(videoCallback_.size(), 1);
  ASSERT_TRUE(SUCCEEDED(seeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                               AM_SEEKING_NoPositioning)));
  LONGLONG position = 0;
  ASSERT_EQ(seeking_->GetCurrentPosition(&position), S_OK);
  EXPECT_GE(position, target);
  // The rest of the file from the seek: the 2 seconds after it, not the 3.6 before the seek.
  ASSERT_TRUE(videoCallback_.WaitFor(beforeSeek + 40));
  const std::vector<RecordingCallback::Sample> video = videoCallback_.samples();
  size_t firstAfter = beforeSeek;
  while (firstAfter < video.size() && !video[firstAfter].discontinuity) ++firstAfter;
  ASSERT_LT(firstAfter, video.size());
  EXPECT_TRUE(video[firstAfter].sync);
  LONGLONG stop = 0;
  ASSERT_EQ(seeking_->GetStopPosition(&stop), S_OK);
  EXPECT_NEAR(static_cast<double>(stop) / kSecond, 4, 0.2);
}

}  // namespace
}  // namespace velmora
