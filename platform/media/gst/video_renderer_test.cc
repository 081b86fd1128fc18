// The video renderer against real encoded streams fed by a test source: pictures of the native
// size reach the surface on the graph's clock, untimed pictures at once, Pause holds them,
// Stop frees a blocked source, a flush restarts the stream at 0, bad data is survived.
#include "platform/media/gst/video_renderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/media/gst/caps_mapping.h"
#include "platform/media/gst/graph_clock.h"
#include "platform/media/gst/testing/encoded_samples.h"
#include "platform/media/gst/testing/gst_handles.h"
#include "platform/media/gst/testing/sample_feeder_filter.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_guids.h"
#include "platform/media/video_info_header.h"

namespace velmora {
namespace {

using testing::EncodedStream;
using testing::SampleFeederFilter;

// Each test builds a renderer whose surface is a RecordingSurface writing into a SurfaceRecord
// shared with the test, connects a SampleFeederFilter of an encoded stream's type to the
// renderer's input pin, drives Pause, Run, Stop and flushes, and waits on the record for presented
// pictures. SetUp installs the surface factory before the renderer is created. TearDown stops,
// disconnects and releases everything before clearing the factory, in that order. Codec and
// garbage cases are parameterised and skip when their GStreamer elements are missing. The
// environment registered here is set up by gtest before any test runs.
const auto* const kGstEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::GstEnvironment);

// Bounds on waits for things that must happen; a healthy run takes a fraction of them.
constexpr auto kHangGuard = std::chrono::seconds(60);

// REFERENCE_TIME counts 100-nanosecond units, so 10,000 of them make one millisecond; 50 *
// kMillisecond is 500,000.
constexpr REFERENCE_TIME kMillisecond = 10'000;

// What the renderer told its surface, shared between the surface (owned by the renderer) and
// the test.
struct SurfaceRecord {
  // Guards every field below: the surface calls take it on the renderer's threads, the test on its
  // own.
  std::mutex mutex;
  // Notified only by PresentFrame, after each picture is counted.
  std::condition_variable changed;
  int nativeWidth = 0;
  int nativeHeight = 0;
  int frames = 0;
  int lastWidth = 0;
  int lastHeight = 0;
  REFERENCE_TIME lastFrameClock = 0;  // the graph clock when the last picture came
  OAHWND owner = 0;
  bool child = false;
  int left = 0, top = 0, width = 0, height = 0;
  OAHWND drain = 0;
  bool fullScreen = false;
  bool visible = true;

  // Waits until `count` pictures came; false after the hang guard.
  bool WaitForFrames(int count) {
    std::unique_lock lock(mutex);
    // The predicate is checked under the lock before the first wait and on each wake, so pictures
    // counted before the call already satisfy it; wait_for returns the predicate's last value,
    // false when the hang guard ran out first.
    return changed.wait_for(lock, kHangGuard, [&] { return frames >= count; });
  }
  int Frames() {
    std::lock_guard lock(mutex);
    return frames;
  }
};

// Records each call the renderer makes on its surface into the shared SurfaceRecord, under the
// record's mutex, so the test can read what was set from another thread.
class RecordingSurface final : public VideoSurface {
 public:
  explicit RecordingSurface(std::shared_ptr<SurfaceRecord> record) : record_(std::move(record)) {}
  void SetNativeSize(int width, int height) override {
    std::lock_guard lock(record_->mutex);
    record_->nativeWidth = width;
    record_->nativeHeight = height;
  }
  void SetOwner(OAHWND owner) override {
    std::lock_guard lock(record_->mutex);
    record_->owner = owner;
  }
  void SetChild(bool child) override {
    std::lock_guard lock(record_->mutex);
    record_->child = child;
  }
  void SetPosition(int left, int top, int width, int height) override {
    std::lock_guard lock(record_->mutex);
    record_->left = left;
    record_->top = top;
    record_->width = width;
    record_->height = height;
  }
  void SetMessageDrain(OAHWND drain) override {
    std::lock_guard lock(record_->mutex);
    record_->drain = drain;
  }
  void SetFullScreen(bool fullScreen) override {
    std::lock_guard lock(record_->mutex);
    record_->fullScreen = fullScreen;
  }
  void SetVisible(bool visible) override {
    std::lock_guard lock(record_->mutex);
    record_->visible = visible;
  }
  void PresentFrame(const uint8_t* bgrx, int width, int height, int stride) override {
    // Touch the whole picture: a wrong size or stride shows up under the sanitizers.
    uint32_t sum = 0;
    // Reads the last byte of each row, at y * stride + width * 4 - 1; for 320 pixels with a stride
    // of 1280 that is offset 1279 of row y, so a stride shorter than a row or a short buffer reads
    // out of bounds.
    for (int y = 0; y < height; ++y) sum += bgrx[y * stride + width * 4 - 1];
    (void)sum;
    {
      std::lock_guard lock(record_->mutex);
      ++record_->frames;
      record_->lastWidth = width;
      record_->lastHeight = height;
      // Taken inside the lock so the clock value and the frame count belong to the same picture;
      // tests compare it with the start passed to Run.
      record_->lastFrameClock = GraphClockNow();
    }
    // Notified after the lock is released, so woken waiters can take the mutex at once.
    record_->changed.notify_all();
  }

 private:
  std::shared_ptr<SurfaceRecord> record_;
};

class VideoRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh record per test; the factory lambda holds its own reference, so each surface the
    // renderer makes writes into it.
    record = std::make_shared<SurfaceRecord>();
    SetVideoSurfaceFactory(
        [record = record] { return std::make_unique<RecordingSurface>(record); });
    // The factory must be set before Create, which is when the renderer makes its surface.
    renderer = VideoRenderer::Create();
    ASSERT_TRUE(renderer);
  }

  void TearDown() override {
    // Stopping first makes any Send blocked in Receive return VFW_E_WRONG_STATE, so the feeder can
    // be disconnected and released without waiting on a streaming thread.
    if (renderer) renderer->Stop();
    if (feeder) feeder->DisconnectAll();
    feeder = nullptr;
    input = nullptr;
    renderer = nullptr;
    // Cleared so a later test never creates a surface writing into this test's record.
    SetVideoSurfaceFactory(nullptr);
  }

  // Encodes `description`, connects a feeder of its type to the renderer.
  void Prepare(const std::string& description) {
    std::string error;
    ASSERT_TRUE(testing::EncodeStream(description, &stream, &error)) << error;
    Connect(stream.type);
  }

  void Connect(const AM_MEDIA_TYPE& type) {
    feeder = SampleFeederFilter::Create(type);
    ASSERT_TRUE(feeder);
    ASSERT_EQ(feeder->ConnectTo(InputPin()), S_OK);
  }

  IPin* InputPin() {
    if (!input) {
      // Looked up once and cached in `input`; a failed lookup is reported, and the null pin is
      // still returned.
      EXPECT_EQ(renderer->FindPin(u"Input", input.Put()), S_OK);
    }
    return input.Get();
  }

  // Runs the renderer with stream time 0 a little from now; returns the start.
  REFERENCE_TIME RunSoon() {
    // The renderer passes through Paused before Running, as a graph drives it.
    EXPECT_EQ(renderer->Pause(), S_OK);
    // The start lies 50 ms ahead, so stream time 0 is still in the future when the first samples
    // arrive and timed pictures wait for the clock.
    const REFERENCE_TIME start = GraphClockNow() + 50 * kMillisecond;
    EXPECT_EQ(renderer->Run(start), S_OK);
    return start;
  }

  std::shared_ptr<SurfaceRecord> record;
  ComPtr<VideoRenderer> renderer;
  ComPtr<SampleFeederFilter> feeder;
  ComPtr<IPin> input;
  EncodedStream stream;
};

struct CodecCase {
  const char* name;
  std::string (*description)(int frames);
  const char* elements;  // needed to make the stream
};

class VideoRendererCodecTest : public VideoRendererTest,
                               public ::testing::WithParamInterface<CodecCase> {};

TEST_P(VideoRendererCodecTest, PresentsEveryPictureAtNativeSize) {
  // Skipped, not failed, when an encoder or parser the stream needs is not installed.
  if (!testing::HaveElements(GetParam().elements)) GTEST_SKIP() << "no " << GetParam().elements;
  constexpr int kFrames = 20;
  Prepare(GetParam().description(kFrames));
  // The encoder must have produced one sample per picture, or the frame counts below would not
  // match.
  ASSERT_EQ(stream.frames.size(), static_cast<size_t>(kFrames));

  // The window knows its size before the graph runs.
  LONG left = -1, top = -1, width = 0, height = 0;
  // Before Run and before any SetWindowPosition, the position is (0, 0) with the native size the
  // connection gave.
  ASSERT_EQ(renderer->GetWindowPosition(&left, &top, &width, &height), S_OK);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  {
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->nativeWidth, 320);
    EXPECT_EQ(record->nativeHeight, 240);
  }

  RunSoon();
  for (const auto& frame : stream.frames) ASSERT_EQ(feeder->Send(frame), S_OK);
  feeder->EndOfStream();
  ASSERT_TRUE(record->WaitForFrames(kFrames)) << record->Frames();
  // The renderer's own count of rendered buffers must equal the pictures the surface received.
  EXPECT_EQ(renderer->buffersRendered(), static_cast<uint64_t>(kFrames));
  std::lock_guard lock(record->mutex);
  EXPECT_EQ(record->lastWidth, 320);
  EXPECT_EQ(record->lastHeight, 240);
}

// I420 is raw video and lists no elements.
const CodecCase kCodecCases[] = {
    {"H264", &testing::H264Video, "x264enc h264parse"},
    {"Vp8", &testing::Vp8Video, "vp8enc"},
    {"Mjpeg", &testing::MjpegVideo, "jpegenc"},
    {"I420", &testing::I420Video, ""},
};

// Test names take each case's name, as in
// Codecs/VideoRendererCodecTest.PresentsEveryPictureAtNativeSize/H264.
INSTANTIATE_TEST_SUITE_P(Codecs, VideoRendererCodecTest, ::testing::ValuesIn(kCodecCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoRendererTest, AcceptsOnlyMappableVideoAndCapsStrings) {
  std::string error;
  ASSERT_TRUE(testing::EncodeStream(testing::I420Video(1), &stream, &error)) << error;
  EXPECT_EQ(InputPin()->QueryAccept(&stream.type), S_OK);

  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Video;
  type.subtype = MediaSubtypeFromFourcc(MakeFourcc('H', '2', '6', '4'));
  type.formattype = FORMAT_VelmoraCaps;
  // sizeof counts the terminating NUL, so cbFormat covers it.
  char caps[] = "video/x-h264,stream-format=byte-stream,alignment=au,width=64,height=48";
  type.pbFormat = reinterpret_cast<BYTE*>(caps);
  type.cbFormat = sizeof(caps);
  EXPECT_EQ(InputPin()->QueryAccept(&type), S_OK);
  type.cbFormat = sizeof(caps) - 1;  // no terminating NUL inside the block
  // Without the NUL inside cbFormat the block is not taken as a caps string and the type is
  // refused.
  EXPECT_EQ(InputPin()->QueryAccept(&type), S_FALSE);
  char audio[] = "audio/x-vorbis";
  type.pbFormat = reinterpret_cast<BYTE*>(audio);
  type.cbFormat = sizeof(audio);
  // Audio caps under a video major type are refused, and so is an audio major type below.
  EXPECT_EQ(InputPin()->QueryAccept(&type), S_FALSE);
  type.majortype = MEDIATYPE_Audio;
  EXPECT_EQ(InputPin()->QueryAccept(&type), S_FALSE);
}

TEST_F(VideoRendererTest, PlaysAStreamDescribedByCapsString) {
  if (!testing::HaveElements("vp8enc")) GTEST_SKIP();
  std::string error;
  ASSERT_TRUE(testing::EncodeStream(testing::Vp8Video(5), &stream, &error)) << error;
  std::string caps = "video/x-vp8,width=320,height=240,framerate=30/1";
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Video;
  type.formattype = FORMAT_VelmoraCaps;
  type.pbFormat = reinterpret_cast<BYTE*>(caps.data());
  // One more than the string's length, so the NUL lies inside the block.
  type.cbFormat = static_cast<ULONG>(caps.size() + 1);
  Connect(type);
  LONG left, top, width = 0, height = 0;
  // With no VIDEOINFOHEADER, the native size comes from the caps' width and height.
  renderer->GetWindowPosition(&left, &top, &width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  RunSoon();
  for (const auto& frame : stream.frames) ASSERT_EQ(feeder->Send(frame), S_OK);
  feeder->EndOfStream();
  EXPECT_TRUE(record->WaitForFrames(5)) << record->Frames();
}

TEST_F(VideoRendererTest, TimedPicturesFollowTheClock) {
  // 31 pictures from 0 to 1 s: the last one is not shown before a second after the start.
  Prepare(testing::I420Video(31));
  const REFERENCE_TIME start = RunSoon();
  for (const auto& frame : stream.frames) ASSERT_EQ(feeder->Send(frame), S_OK);
  feeder->EndOfStream();
  ASSERT_TRUE(record->WaitForFrames(31));
  std::lock_guard lock(record->mutex);
  // The last picture starts at 1 s, 10,000,000 units, so it must reach the surface no earlier than
  // 9,900,000 units after start; the 10 ms is slack for the clock.
  EXPECT_GE(record->lastFrameClock - start, stream.frames.back().start - 10 * kMillisecond);
}

TEST_F(VideoRendererTest, UntimedPicturesAreShownAsTheyCome) {
  constexpr int kFrames = 15;
  Prepare(testing::H264Video(kFrames));
  RunSoon();
  // With timed false the samples carry no time, so each is shown once decoded rather than at a
  // clock time.
  for (const auto& frame : stream.frames) ASSERT_EQ(feeder->Send(frame, /*timed=*/false), S_OK);
  feeder->EndOfStream();
  ASSERT_TRUE(record->WaitForFrames(kFrames)) << record->Frames();
}

TEST_F(VideoRendererTest, UntimedPicturesSentBeforeRunAreShownOnRun) {
  Prepare(testing::I420Video(3));
  ASSERT_EQ(renderer->Pause(), S_OK);
  for (const auto& frame : stream.frames) ASSERT_EQ(feeder->Send(frame, false), S_OK);
  feeder->EndOfStream();
  // Still paused: untimed pictures are held, not shown, until Run.
  EXPECT_EQ(record->Frames(), 0);
  ASSERT_EQ(renderer->Run(GraphClockNow()), S_OK);
  EXPECT_TRUE(record->WaitForFrames(3));
}

TEST_F(VideoRendererTest, PauseHoldsPicturesAndRunResumes) {
  constexpr int kFrames = 30;
  Prepare(testing::I420Video(kFrames));
  const REFERENCE_TIME start = RunSoon();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(feeder->Send(stream.frames[i]), S_OK);
  ASSERT_TRUE(record->WaitForFrames(10));

  ASSERT_EQ(renderer->Pause(), S_OK);
  const REFERENCE_TIME pausedAt = GraphClockNow();
  const int shown = record->Frames();
  // Pictures due already (at the time of the last one shown) would be shown at once by a
  // running renderer.
  for (int i = 10; i < 20; ++i) {
    testing::EncodedFrame due = stream.frames[i];
    // Each held sample starts i units (100 ns each) after picture 9, so by the clock it is already
    // due; its end is one unit later.
    due.start = stream.frames[9].start + i;
    due.end = due.start + 1;
    ASSERT_EQ(feeder->Send(due), S_OK);
  }
  // Checked right after the sends, so a paused renderer that showed due pictures would have raised
  // the count.
  EXPECT_EQ(record->Frames(), shown);

  // Run again where the stream stopped, as the graph does.
  ASSERT_EQ(renderer->Run(start + (GraphClockNow() - pausedAt)), S_OK);
  for (int i = 20; i < kFrames; ++i) ASSERT_EQ(feeder->Send(stream.frames[i]), S_OK);
  feeder->EndOfStream();
  // All 30 count: the ten held while paused are shown after Run as well.
  EXPECT_TRUE(record->WaitForFrames(kFrames)) << record->Frames();
}

TEST_F(VideoRendererTest, SourceAheadByASecondIsNotHeldBack) {
  // A paused renderer takes a second of pictures without blocking its source.
  Prepare(testing::I420Video(30));
  ASSERT_EQ(renderer->Pause(), S_OK);
  // Sent on another thread, so a source held by the paused renderer shows as a timeout rather than
  // a hung test.
  auto sending = std::async(std::launch::async, [&] {
    for (const auto& frame : stream.frames) {
      if (feeder->Send(frame) != S_OK) return false;
    }
    return true;
  });
  ASSERT_EQ(sending.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_TRUE(sending.get());
  // Paused, nothing is presented even though all 30 samples were taken.
  EXPECT_EQ(record->Frames(), 0);
}

TEST_F(VideoRendererTest, StopReleasesABlockedSource) {
  // Pictures a second apart against a paused renderer: the queue is full after a few of them,
  // and the source waits in Receive until Stop.
  Prepare(testing::I420Video(1));
  ASSERT_EQ(renderer->Pause(), S_OK);
  testing::EncodedFrame frame = stream.frames[0];
  auto sending = std::async(std::launch::async, [&] {
    HRESULT hr = S_OK;
    // Stops at the first result that is not S_OK, so hr holds the reason the source stopped.
    for (int i = 0; i < 1000 && hr == S_OK; ++i) {
      frame.start = i * kReferenceTimePerSecond;
      frame.end = frame.start + kReferenceTimePerSecond;
      hr = feeder->Send(frame);
    }
    return hr;
  });
  while (feeder->sent() < 3) std::this_thread::yield();
  ASSERT_EQ(renderer->Stop(), S_OK);
  ASSERT_EQ(sending.wait_for(kHangGuard), std::future_status::ready);
  // After Stop the input pin's Receive answers VFW_E_WRONG_STATE, which ends the sending loop.
  EXPECT_EQ(sending.get(), VFW_E_WRONG_STATE);
  // Fewer than 1000 sends shows the source was held before Stop, not running freely.
  EXPECT_LT(feeder->sent(), 1000);
}

TEST_F(VideoRendererTest, FlushRestartsTheStreamAtZero) {
  constexpr int kFrames = 15;
  Prepare(testing::H264Video(kFrames));
  RunSoon();
  for (const auto& frame : stream.frames) ASSERT_EQ(feeder->Send(frame), S_OK);
  // Only five need to be shown before the seek; the rest may still be queued when the flush drops
  // them.
  ASSERT_TRUE(record->WaitForFrames(5));

  // A seek: pause, flush, run from a new start with the samples from time 0.
  ASSERT_EQ(renderer->Pause(), S_OK);
  feeder->BeginFlush();
  // While flushing, Receive drops the sample and answers S_FALSE.
  EXPECT_EQ(feeder->Send(stream.frames[0]), S_FALSE);
  feeder->EndFlush();
  // The count after the flush is the base for the restarted stream's pictures.
  const int before = record->Frames();
  const REFERENCE_TIME start = GraphClockNow() + 50 * kMillisecond;
  ASSERT_EQ(renderer->Run(start), S_OK);
  for (const auto& frame : stream.frames) ASSERT_EQ(feeder->Send(frame), S_OK);
  feeder->EndOfStream();
  ASSERT_TRUE(record->WaitForFrames(before + kFrames)) << record->Frames() - before;
  std::lock_guard lock(record->mutex);
  // Measured from the new start: the restarted stream's last picture, its time counted from 0
  // again, waits as long as it did the first time.
  EXPECT_GE(record->lastFrameClock - start, stream.frames.back().start - 10 * kMillisecond);
}

TEST_F(VideoRendererTest, UndecodableStreamIsDroppedWithoutBlockingTheSource) {
  // Caps no decoder takes: the pipeline fails, and samples a second apart (far more than the
  // queue holds) are still all taken.
  std::string caps = "video/x-velmora-unknown,width=64,height=48";
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Video;
  type.formattype = FORMAT_VelmoraCaps;
  type.pbFormat = reinterpret_cast<BYTE*>(caps.data());
  type.cbFormat = static_cast<ULONG>(caps.size() + 1);
  Connect(type);
  RunSoon();
  testing::EncodedFrame frame;
  // 1000 bytes of one repeated value; every tenth sample is marked as a key frame.
  frame.data.assign(1000, 0x55);
  for (int i = 0; i < 50; ++i) {
    frame.start = i * kReferenceTimePerSecond;
    frame.end = frame.start + kReferenceTimePerSecond;
    frame.keyFrame = i % 10 == 0;
    // S_OK for every one of the 50 samples, which span 50 s of stream time.
    EXPECT_EQ(feeder->Send(frame), S_OK) << i;
  }
  EXPECT_EQ(renderer->Stop(), S_OK);
  // Nothing reached the surface from the undecodable stream.
  EXPECT_EQ(record->Frames(), 0);
}

struct GarbageCase {
  const char* name;
  std::string (*description)(int frames);
  const char* elements;
};

class VideoRendererGarbageTest : public VideoRendererTest,
                                 public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(VideoRendererGarbageTest, SurvivesGarbageAndShowsTheGoodPicturesAfterIt) {
  if (!testing::HaveElements(GetParam().elements)) GTEST_SKIP();
  Prepare(GetParam().description(15));
  RunSoon();
  // A fixed seed makes the junk the same on every run.
  std::mt19937 random(7);
  std::vector<uint8_t> junk(4000);
  for (int i = 0; i < 60; ++i) {
    for (auto& byte : junk) byte = static_cast<uint8_t>(random());
    const HRESULT hr = feeder->SendBytes(junk, i % 5 == 0);
    // Junk may be taken or refused with S_FALSE, but never fails the pin.
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
  }
  // A good stream after the junk, untimed as a viewer's would be, is shown again.
  for (const auto& frame : stream.frames) feeder->Send(frame, false);
  feeder->EndOfStream();
  EXPECT_TRUE(record->WaitForFrames(1));
  // Stop must still succeed after the garbage.
  EXPECT_EQ(renderer->Stop(), S_OK);
}

const GarbageCase kGarbageCases[] = {
    {"H264", &testing::H264Video, "x264enc h264parse"},
    {"Vp8", &testing::Vp8Video, "vp8enc"},
    {"Mjpeg", &testing::MjpegVideo, "jpegenc"},
};

INSTANTIATE_TEST_SUITE_P(Codecs, VideoRendererGarbageTest, ::testing::ValuesIn(kGarbageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoRendererTest, WindowStateIsKeptAndPassedToTheSurface) {
  ComPtr<IVideoWindow> window;
  // The IVideoWindow face is reached through QueryInterface on the renderer.
  ASSERT_EQ(renderer->QueryInterface(IID_IVideoWindow, window.PutVoid()), S_OK);
  EXPECT_EQ(window->put_Owner(42), S_OK);
  EXPECT_EQ(window->put_WindowStyle(WS_CHILD), S_OK);
  EXPECT_EQ(window->put_MessageDrain(43), S_OK);
  EXPECT_EQ(window->SetWindowPosition(5, 6, 160, 120), S_OK);
  // A negative width is refused and leaves the 5, 6, 160, 120 position in place, as the read-back
  // below shows.
  EXPECT_EQ(window->SetWindowPosition(0, 0, -1, 10), E_INVALIDARG);
  EXPECT_EQ(window->put_FullScreenMode(OATRUE), S_OK);
  // Hidden before the graph pauses, so the first pause will not show the window.
  EXPECT_EQ(window->put_Visible(OAFALSE), S_OK);

  OAHWND handle = 0;
  LONG value = 0;
  EXPECT_EQ(window->get_Owner(&handle), S_OK);
  EXPECT_EQ(handle, 42u);
  EXPECT_EQ(window->get_MessageDrain(&handle), S_OK);
  EXPECT_EQ(handle, 43u);
  EXPECT_EQ(window->get_WindowStyle(&value), S_OK);
  EXPECT_EQ(value, WS_CHILD);
  EXPECT_EQ(window->get_FullScreenMode(&value), S_OK);
  EXPECT_EQ(value, OATRUE);
  EXPECT_EQ(window->get_Visible(&value), S_OK);
  EXPECT_EQ(value, OAFALSE);
  LONG left, top, width, height;
  EXPECT_EQ(window->GetWindowPosition(&left, &top, &width, &height), S_OK);
  EXPECT_EQ((std::vector<LONG>{left, top, width, height}), (std::vector<LONG>{5, 6, 160, 120}));
  // Any null output makes the whole call fail with E_POINTER.
  EXPECT_EQ(window->GetWindowPosition(nullptr, &top, &width, &height), E_POINTER);

  // A position set by the owner survives the connection's native size.
  std::string error;
  ASSERT_TRUE(testing::EncodeStream(testing::I420Video(1), &stream, &error)) << error;
  // Connecting after SetWindowPosition still records the native size but keeps the owner's
  // position.
  Connect(stream.type);
  EXPECT_EQ(window->GetWindowPosition(&left, &top, &width, &height), S_OK);
  EXPECT_EQ((std::vector<LONG>{left, top, width, height}), (std::vector<LONG>{5, 6, 160, 120}));

  std::lock_guard lock(record->mutex);
  EXPECT_EQ(record->owner, 42u);
  // The WS_CHILD style reached the surface as SetChild(true).
  EXPECT_TRUE(record->child);
  EXPECT_EQ(record->drain, 43u);
  EXPECT_TRUE(record->fullScreen);
  EXPECT_FALSE(record->visible);
  EXPECT_EQ((std::vector<int>{record->left, record->top, record->width, record->height}),
            (std::vector<int>{5, 6, 160, 120}));
  // The I420 stream's native size was still passed on, though the position stayed.
  EXPECT_EQ(record->nativeWidth, 320);
}

TEST(VideoRendererRegistrationTest, CoCreateInstanceMakesRenderers) {
  // Registers CLSID_VideoRenderer so CoCreateInstance can make renderers.
  ASSERT_EQ(RegisterVideoRenderer(), S_OK);
  ComPtr<IVideoWindow> window;
  ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IVideoWindow,
                             window.PutVoid()),
            S_OK);
  ComPtr<IBaseFilter> filter;
  // Both faces live on one object, so IBaseFilter is reachable from IVideoWindow.
  EXPECT_EQ(window->QueryInterface(IID_IBaseFilter, filter.PutVoid()), S_OK);
}

}  // namespace
}  // namespace velmora
