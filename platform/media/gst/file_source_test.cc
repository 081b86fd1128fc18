/*
 * Tests the file source filter end to end. Each case writes a generated media file into a
 * temporary folder, loads it into a source made through the class registry, connects each output
 * pin to a Recorder sink, and drives Pause, Run, Stop and seeks. Recorder collects every sample
 * and stream control call under one mutex and wakes waiters on a condition variable, so tests wait
 * for events with a timeout instead of sleeping. TearDown stops every filter and breaks each
 * connection at both ends so the filters' mutual references are released.
 */
#include "platform/media/gst/file_source.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/com_ptr.h"
#include "platform/com/task_memory.h"
#include "platform/media/filter_base.h"
#include "platform/media/gst/caps_mapping.h"
#include "platform/media/gst/graph_clock.h"
#include "platform/media/gst/testing/gst_test_init.h"
#include "platform/media/gst/testing/media_files.h"
#include "platform/media/input_pin_base.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_subtype.h"
#include "platform/media/wide_string.h"
#include "platform/os/testing/scoped_tmpdir.h"

namespace velmora {
namespace {

using testing::MediaKind;

constexpr REFERENCE_TIME kSecond = kReferenceTimePerSecond;
constexpr REFERENCE_TIME kMillisecond = kReferenceTimePerMillisecond;
// Waits for things that must happen; generous, as the machine may be slow and shared.
constexpr auto kEventTimeout = std::chrono::seconds(30);

// Sized one past the UTF-8 byte count, which is never fewer than the UTF-16 units needed, then
// shrunk to the length Utf8ToWide reports.
std::u16string Wide(const std::string& text) {
  std::u16string result(text.size() + 1, u'\0');
  result.resize(Utf8ToWide(text, result.data(), result.size()));
  return result;
}

std::string PinName(IPin* pin) {
  PIN_INFO info = {};
  if (FAILED(pin->QueryPinInfo(&info))) return {};
  // PIN_INFO hands back a reference on the owning filter; it must be released or the filter leaks.
  if (info.pFilter != nullptr) info.pFilter->Release();
  // Room for three UTF-8 bytes for each of the kMaxFilterName wide units.
  char name[kMaxFilterName * 3] = {};
  WideToUtf8(info.achName, name, sizeof(name), '?');
  return name;
}

// Whether an Annex B access unit (its first bytes) holds a sequence parameter set.
bool HasSequenceParameterSet(const std::string& head) {
  // Looks for the start code 00 00 01 followed by a NAL header whose low five bits are 7; a
  // four-byte code 00 00 00 01 matches at its last three bytes. Example: 00 00 00 01 67 matches at
  // i = 1, since 0x67 & 0x1F is 7. The bound i + 3 < size keeps head[i + 3] in range.
  for (size_t i = 0; i + 3 < head.size(); ++i) {
    if (head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1 && (head[i + 3] & 0x1F) == 7) {
      return true;
    }
  }
  return false;
}

// Whether a packet is one of the Vorbis, Theora or Opus header packets, which travel in the
// media type and must not come again as samples.
bool IsHeaderPacket(const std::string& head) {
  // rfind(prefix, 0) == 0 means head begins with prefix; head holds at most kHeadBytes bytes,
  // which is enough for every prefix here.
  for (const char* prefix : {"\x01vorbis", "\x03vorbis", "\x05vorbis", "\x80theora", "\x81theora",
                             "\x82theora", "OpusHead", "OpusTags"}) {
    if (head.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> list;
  // A failed EnumPins gives an empty list; the loop below stops at the first Next result other
  // than S_OK, such as S_FALSE at the end.
  if (FAILED(filter->EnumPins(list.Put()))) return pins;
  ComPtr<IPin> pin;
  while (list->Next(1, pin.Put(), nullptr) == S_OK) pins.push_back(pin);
  return pins;
}

// A sink filter that records what reaches its one input pin: every sample's times, marks, size
// and arrival time on the graph's clock, and the stream control calls.
class Recorder final : public FilterBase {
 public:
  // Only this many leading bytes of each sample are kept, enough for the start-code and
  // header-prefix checks.
  static constexpr LONG kHeadBytes = 64;

  struct Sample {
    // False when GetTime did not succeed; start and stop then mean nothing.
    bool timed = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool sync = false;
    bool discontinuity = false;
    // Set to -1 when the data pointer could not be read, which fails every size > 0 check.
    LONG size = 0;
    // GraphClockNow at the moment OnReceive ran.
    REFERENCE_TIME arrival = 0;
    int flushes = 0;   // BeginFlush calls seen before this sample
    std::string head;  // the first bytes of the data
  };

  // nothrow new makes an allocation failure give a null ComPtr instead of throwing.
  static ComPtr<Recorder> Create() { return ComPtr<Recorder>(new (std::nothrow) Recorder()); }

  IPin* input() { return &pin_; }

  // Waits until `done` holds for the recorder (called with its lock held); false on timeout.
  bool WaitFor(const std::function<bool(const Recorder&)>& done,
               std::chrono::milliseconds timeout = kEventTimeout) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first wait and after each notify from Update, so an
    // event that has already happened returns true at once.
    return changed_.wait_for(lock, timeout, [&] { return done(*this); });
  }

  // Read with the lock held (inside WaitFor) or through Snapshot.
  std::vector<Sample> samples;
  // Counts of each stream control call, raised by the pin's overrides.
  int endOfStreams = 0;
  int beginFlushes = 0;
  int endFlushes = 0;
  // Start of each NewSegment, in arrival order.
  std::vector<REFERENCE_TIME> segmentStarts;
  // Set when any sample arrives after an EndOfStream.
  bool sampleAfterEndOfStream = false;

  template <typename T>
  T Read(const std::function<T(const Recorder&)>& read) {
    std::lock_guard lock(mutex_);
    return read(*this);
  }
  std::vector<Sample> SamplesCopy() {
    std::lock_guard lock(mutex_);
    return samples;
  }
  size_t SampleCount() {
    std::lock_guard lock(mutex_);
    return samples.size();
  }

 protected:
  int PinCount() override { return 1; }
  IPin* PinAt(int index) override { return index == 0 ? &pin_ : nullptr; }

 private:
  // Each override first lets InputPinBase do its own handling, then records the event through
  // Update so that waiters wake.
  class Pin final : public InputPinBase {
   public:
    explicit Pin(Recorder* owner) : InputPinBase(owner, "In"), owner_(owner) {}
    HRESULT EndOfStream() override {
      InputPinBase::EndOfStream();
      owner_->Update([](Recorder& r) { ++r.endOfStreams; });
      return S_OK;
    }
    HRESULT BeginFlush() override {
      InputPinBase::BeginFlush();
      owner_->Update([](Recorder& r) { ++r.beginFlushes; });
      return S_OK;
    }
    HRESULT EndFlush() override {
      InputPinBase::EndFlush();
      owner_->Update([](Recorder& r) { ++r.endFlushes; });
      return S_OK;
    }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
      InputPinBase::NewSegment(start, stop, rate);
      // Only the start is kept; the seek test compares it with the seek target.
      owner_->Update([start](Recorder& r) { r.segmentStarts.push_back(start); });
      return S_OK;
    }

   protected:
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
      // Any non-null type is accepted, so the recorder connects to whatever single type a source
      // pin offers.
      return type == nullptr ? E_POINTER : S_OK;
    }
    HRESULT OnReceive(IMediaSample* sample) override {
      Sample record;
      // Read first, so the arrival time is as close as possible to the moment of delivery.
      record.arrival = GraphClockNow();
      HRESULT hr = sample->GetTime(&record.start, &record.stop);
      // A sample counts as timed only when GetTime succeeded and did not report that no time was
      // set.
      record.timed = SUCCEEDED(hr) && hr != VFW_E_SAMPLE_TIME_NOT_SET;
      record.sync = sample->IsSyncPoint() == S_OK;
      record.discontinuity = sample->IsDiscontinuity() == S_OK;
      record.size = sample->GetActualDataLength();
      BYTE* data = nullptr;
      // A failed GetPointer, or a null pointer with a positive length, is recorded as size -1.
      if (FAILED(sample->GetPointer(&data)) || (data == nullptr && record.size > 0)) {
        record.size = -1;
      } else {
        // Keeps at most kHeadBytes: a 3000-byte frame keeps 64 bytes, a 20-byte packet all 20.
        record.head.assign(reinterpret_cast<const char*>(data),
                           std::min<LONG>(record.size, kHeadBytes));
      }
      // The flush count is read under the same lock that BeginFlush updates, so a sample tagged
      // flushes > 0 arrived after a BeginFlush.
      owner_->Update([&record](Recorder& r) {
        if (r.endOfStreams > 0) r.sampleAfterEndOfStream = true;
        record.flushes = r.beginFlushes;
        r.samples.push_back(record);
      });
      return S_OK;
    }

   private:
    Recorder* const owner_;
  };

  Recorder() : FilterBase(GUID_NULL), pin_(this) {}

  // Every change goes through here, so each change rechecks every WaitFor predicate; the notify
  // comes after the lock is released.
  void Update(const std::function<void(Recorder&)>& change) {
    {
      std::lock_guard lock(mutex_);
      change(*this);
    }
    changed_.notify_all();
  }

  Pin pin_;
  // Guards every public data member above.
  std::mutex mutex_;
  std::condition_variable changed_;
};

// What one output pin of a loaded file must look like: its name and the three GUIDs of its single
// offered type.
struct ExpectedPin {
  const char* name;
  GUID majortype;
  GUID subtype;
  GUID formattype;
};

// Expected subtypes: video from FOURCC codes, audio from wave format tags.
const GUID kH264 = MediaSubtypeFromFourcc(MakeFourcc('H', '2', '6', '4'));
const GUID kMp4v = MediaSubtypeFromFourcc(MakeFourcc('M', 'P', '4', 'V'));
const GUID kVp8 = MediaSubtypeFromFourcc(MakeFourcc('V', 'P', '8', '0'));
const GUID kTheora = MediaSubtypeFromFourcc(FourccTheora);
const GUID kAac = MediaSubtypeFromWaveFormatTag(0x00FF);
const GUID kMp3 = MediaSubtypeFromWaveFormatTag(0x0055);
const GUID kVorbis = MediaSubtypeFromWaveFormatTag(WaveFormatVorbis);
const GUID kOpus = MediaSubtypeFromWaveFormatTag(WaveFormatOpus);

// Video comes before audio, and LoadOffersOnePinPerStream compares pins with this list by index,
// so the order matters.
std::vector<ExpectedPin> ExpectedPins(MediaKind kind) {
  const auto video = [](GUID subtype) {
    return ExpectedPin{"Video", MEDIATYPE_Video, subtype, FORMAT_VideoInfo};
  };
  const auto audio = [](GUID subtype) {
    return ExpectedPin{"Audio", MEDIATYPE_Audio, subtype, FORMAT_WaveFormatEx};
  };
  switch (kind) {
    case MediaKind::kH264AacMp4:
    case MediaKind::kH264AacTs:
      return {video(kH264), audio(kAac)};
    case MediaKind::kMpeg4Mp3Avi:
      return {video(kMp4v), audio(kMp3)};
    case MediaKind::kVp8VorbisWebm:
      return {video(kVp8), audio(kVorbis)};
    case MediaKind::kH264OnlyMp4:
      return {video(kH264)};
    case MediaKind::kVorbisOnlyOgg:
      return {audio(kVorbis)};
    case MediaKind::kTheoraOpusOgg:
      return {video(kTheora), audio(kOpus)};
    case MediaKind::kOpusOnlyOgg:
      return {audio(kOpus)};
  }
  // Reached only for a value outside the listed kinds: no pins expected.
  return {};
}

class FileSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitGstreamerForTest();
    // The source must be registered before NewSource can create it through CoCreateInstance.
    ASSERT_EQ(RegisterFileSource(), S_OK);
    ASSERT_FALSE(tmp_.path().empty());
  }

  ComPtr<IBaseFilter> NewSource() {
    ComPtr<IBaseFilter> source;
    // On failure the EXPECT records it and a null pointer is returned; callers assert on it.
    EXPECT_EQ(CoCreateInstance(CLSID_VelmoraFileSource, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IBaseFilter, source.PutVoid()),
              S_OK);
    return source;
  }

  HRESULT Load(IBaseFilter* source, const std::string& path) {
    ComPtr<IFileSourceFilter> file;
    EXPECT_EQ(source->QueryInterface(IID_IFileSourceFilter, file.PutVoid()), S_OK);
    // Avoids calling through a null pointer when the source lacks IFileSourceFilter.
    if (!file) return E_NOINTERFACE;
    const std::u16string wide = Wide(path);
    return file->Load(wide.c_str(), nullptr);
  }

  // Loads `path` into a new source and connects each pin to a new recorder.
  void Open(const std::string& path) {
    source_ = NewSource();
    ASSERT_TRUE(source_);
    ASSERT_EQ(Load(source_.Get(), path), S_OK);
    ASSERT_EQ(source_->QueryInterface(IID_IMediaSeeking, seeking_.PutVoid()), S_OK);
    for (const ComPtr<IPin>& pin : Pins(source_.Get())) {
      ComPtr<Recorder> recorder = Recorder::Create();
      // A null media type lets the two pins agree on one; the recorder accepts whatever the source
      // offers.
      ASSERT_EQ(pin->Connect(recorder->input(), nullptr), S_OK) << PinName(pin.Get());
      // The three vectors grow together, so index i names, drives and records the same stream.
      names_.push_back(PinName(pin.Get()));
      outputs_.push_back(pin);
      recorders_.push_back(recorder);
    }
  }

  // The graph's order: sinks before the source.
  void Pause() {
    for (const ComPtr<Recorder>& recorder : recorders_) ASSERT_EQ(recorder->Pause(), S_OK);
    ASSERT_EQ(source_->Pause(), S_OK);
  }
  void Run(REFERENCE_TIME start) {
    // Every filter gets the same start, so sample times map to the same clock instants in each
    // sink.
    for (const ComPtr<Recorder>& recorder : recorders_) ASSERT_EQ(recorder->Run(start), S_OK);
    ASSERT_EQ(source_->Run(start), S_OK);
  }
  void Stop() {
    for (const ComPtr<Recorder>& recorder : recorders_) ASSERT_EQ(recorder->Stop(), S_OK);
    ASSERT_EQ(source_->Stop(), S_OK);
  }

  // Waits on each recorder in turn, each with its own full timeout; false as soon as one times
  // out.
  bool WaitForEndOfStreams() {
    for (const ComPtr<Recorder>& recorder : recorders_) {
      if (!recorder->WaitFor([](const Recorder& r) { return r.endOfStreams > 0; })) return false;
    }
    return true;
  }

  // Null when no pin has that name, as for Video on an audio-only file.
  Recorder* RecorderOf(const std::string& name) {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return recorders_[i].Get();
    }
    return nullptr;
  }

  void TearDown() override {
    // Only a source opened through Open has connections to break; one made by NewSource alone goes
    // with its local ComPtr.
    if (source_) {
      // Results are ignored: a failed test may have left the filters in any state.
      source_->Stop();
      for (const ComPtr<Recorder>& recorder : recorders_) recorder->Stop();
      // Connections hold references both ways: break them so that every filter goes.
      for (size_t i = 0; i < outputs_.size(); ++i) {
        outputs_[i]->Disconnect();
        recorders_[i]->input()->Disconnect();
      }
    }
  }

  os::testing::ScopedTmpdir tmp_;
  ComPtr<IBaseFilter> source_;
  ComPtr<IMediaSeeking> seeking_;
  // Parallel vectors, one entry per source pin in enumeration order.
  std::vector<std::string> names_;
  std::vector<ComPtr<IPin>> outputs_;
  std::vector<ComPtr<Recorder>> recorders_;
};

class FileSourceKindTest : public FileSourceTest,
                           public ::testing::WithParamInterface<MediaKind> {};

// Load offers one pin per stream with exactly the carried type; the file's name and length are
// known; a second Load is refused.
TEST_P(FileSourceKindTest, LoadOffersOnePinPerStream) {
  // A 2-second file, so the duration must land close to 2 s.
  const std::string path = testing::MakeMediaFile(GetParam(), tmp_.path(), 2);
  ASSERT_FALSE(path.empty());
  ComPtr<IBaseFilter> source = NewSource();
  ASSERT_EQ(Load(source.Get(), path), S_OK);

  const std::vector<ExpectedPin> expected = ExpectedPins(GetParam());
  const std::vector<ComPtr<IPin>> pins = Pins(source.Get());
  // The pins are checked against ExpectedPins by index, so count and order must both match.
  ASSERT_EQ(pins.size(), expected.size());
  for (size_t i = 0; i < pins.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(PinName(pins[i].Get()), expected[i].name);
    PIN_DIRECTION direction = PINDIR_INPUT;
    EXPECT_EQ(pins[i]->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_OUTPUT);

    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pins[i]->EnumMediaTypes(types.Put()), S_OK);
    std::vector<AM_MEDIA_TYPE*> offered;
    AM_MEDIA_TYPE* type = nullptr;
    while (types->Next(1, &type, nullptr) == S_OK) offered.push_back(type);
    // Each pin offers exactly one type.
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0]->majortype, expected[i].majortype);
    EXPECT_EQ(offered[0]->subtype, expected[i].subtype);
    EXPECT_EQ(offered[0]->formattype, expected[i].formattype);
    // The offered type is one the other side of the system can rebuild caps from.
    GstCaps* caps = CapsFromMediaType(*offered[0]);
    EXPECT_NE(caps, nullptr);
    if (caps != nullptr) gst_caps_unref(caps);
    // Each offered type belongs to the caller and is freed here.
    for (AM_MEDIA_TYPE* each : offered) DeleteMediaType(each);
  }

  ComPtr<IFileSourceFilter> file;
  ASSERT_EQ(source->QueryInterface(IID_IFileSourceFilter, file.PutVoid()), S_OK);
  LPWSTR current = nullptr;
  AM_MEDIA_TYPE type = {};
  // Seeded with a non-zero value to prove that GetCurFile overwrote it.
  type.lSampleSize = 7;
  ASSERT_EQ(file->GetCurFile(&current, &type), S_OK);
  EXPECT_EQ(std::u16string(current), Wide(path));
  EXPECT_EQ(type.lSampleSize, 0u);
  // The returned name is task memory the caller owns.
  CoTaskMemFree(current);
  const std::u16string again = Wide(path);
  // A second Load is refused and leaves the first file's pins in place.
  EXPECT_EQ(file->Load(again.c_str(), nullptr), E_UNEXPECTED);
  EXPECT_EQ(Pins(source.Get()).size(), expected.size());

  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(source->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  // The window is 1.8 s to 2.3 s around the 2 s requested.
  EXPECT_GE(duration, 1800 * kMillisecond);
  EXPECT_LE(duration, 2300 * kMillisecond);
  LONGLONG position = -1;
  LONGLONG stop = 0;
  ASSERT_EQ(seeking->GetPositions(&position, &stop), S_OK);
  // A fresh load stands at 0, with the stop at the full duration.
  EXPECT_EQ(position, 0);
  EXPECT_EQ(stop, duration);
}

// Playing the file delivers every stream in order and in real time: each stream starts with
// a key frame marked as a discontinuity, times increase, nothing is delivered long before its
// time, and each pin ends with one EndOfStream.
TEST_P(FileSourceKindTest, PlaysEveryStreamInRealTime) {
  constexpr int kSeconds = 2;
  const std::string path = testing::MakeMediaFile(GetParam(), tmp_.path(), kSeconds);
  ASSERT_FALSE(path.empty());
  ASSERT_NO_FATAL_FAILURE(Open(path));
  LONGLONG duration = 0;
  ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);

  ASSERT_NO_FATAL_FAILURE(Pause());
  // With this start, a sample is due on the clock at start + its start time.
  const REFERENCE_TIME start = GraphClockNow();
  ASSERT_NO_FATAL_FAILURE(Run(start));
  ASSERT_TRUE(WaitForEndOfStreams());
  const REFERENCE_TIME end = GraphClockNow();
  // Playback cannot run much faster than real time: for a 2-second file it must take at least 1.4
  // s.
  EXPECT_GE(end - start, duration - 600 * kMillisecond);

  for (size_t i = 0; i < recorders_.size(); ++i) {
    SCOPED_TRACE(names_[i]);
    const std::vector<Recorder::Sample> samples = recorders_[i]->SamplesCopy();
    ASSERT_FALSE(samples.empty());
    EXPECT_TRUE(samples.front().sync);
    EXPECT_TRUE(samples.front().discontinuity);
    // Exactly one EndOfStream per pin.
    EXPECT_EQ(recorders_[i]->Read<int>([](const Recorder& r) { return r.endOfStreams; }), 1);
    EXPECT_FALSE(
        recorders_[i]->Read<bool>([](const Recorder& r) { return r.sampleAfterEndOfStream; }));
    const bool video = names_[i] == "Video";
    if (video) {
      // The test video runs at 25 frames a second: 50 frames for 2 s.
      EXPECT_EQ(samples.size(), static_cast<size_t>(25 * kSeconds));
    }
    int syncPoints = 0;
    for (size_t n = 0; n < samples.size(); ++n) {
      SCOPED_TRACE(n);
      const Recorder::Sample& sample = samples[n];
      ASSERT_TRUE(sample.timed);
      EXPECT_GT(sample.size, 0);
      if (video) {
        // No video frame of these short test files reaches 100,000 bytes.
        EXPECT_LT(sample.size, 100000);
      }
      EXPECT_GE(sample.stop, sample.start);
      // A sample may arrive at most kDeliveryLead before its due time; a sample stamped 1 s must
      // not arrive before start + 1 s - kDeliveryLead.
      EXPECT_GE(sample.arrival, start + sample.start - FileSource::kDeliveryLead);
      if (n > 0) {
        // Video start times strictly increase; audio ones need only not go down.
        if (video) {
          EXPECT_GT(sample.start, samples[n - 1].start);
        } else {
          EXPECT_GE(sample.start, samples[n - 1].start);
        }
      }
      if (sample.sync) ++syncPoints;
      // Header packets travel in the media type, never as samples.
      EXPECT_FALSE(IsHeaderPacket(sample.head));
      // H.264 travels as Annex B access units, with SPS and PPS before every key frame.
      if (video && GetParam() != MediaKind::kMpeg4Mp3Avi &&
          GetParam() != MediaKind::kVp8VorbisWebm && GetParam() != MediaKind::kTheoraOpusOgg) {
        // Every H.264 access unit begins with a start code, so its first two bytes are zero.
        EXPECT_EQ(sample.head.rfind(std::string("\0\0", 2), 0), 0u);
        // A sequence parameter set appears in exactly the key frames: present on sync samples,
        // absent on every other.
        EXPECT_EQ(HasSequenceParameterSet(sample.head), sample.sync);
      }
    }
    // The test files have a key frame every second; audio frames are all sync points.
    if (video) {
      // One key frame a second: 2 for a 2-second file.
      EXPECT_EQ(syncPoints, kSeconds);
      EXPECT_LT(samples.front().start, 100 * kMillisecond);
    } else {
      EXPECT_EQ(syncPoints, static_cast<int>(samples.size()));
    }
    // The last sample ends within 0.2 s of the duration, so the stream was not cut short.
    EXPECT_GE(samples.back().stop, duration - 200 * kMillisecond);
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, FileSourceKindTest, ::testing::ValuesIn(testing::kAllMediaKinds),
                         [](const ::testing::TestParamInfo<MediaKind>& param) {
                           return std::string(testing::MediaKindName(param.param));
                         });

// Pause holds the stream back until Run; Stop rewinds, so playing again starts at the beginning.
TEST_F(FileSourceTest, PauseHoldsDeliveryAndStopRewinds) {
  constexpr int kSeconds = 3;
  const std::string path = testing::MakeMediaFile(MediaKind::kH264AacMp4, tmp_.path(), kSeconds);
  ASSERT_FALSE(path.empty());
  ASSERT_NO_FATAL_FAILURE(Open(path));
  Recorder* video = RecorderOf("Video");
  ASSERT_NE(video, nullptr);

  // Paused from stopped: nothing is delivered before Run.
  ASSERT_NO_FATAL_FAILURE(Pause());
  // A 300 ms wait that must time out: no sample while only paused.
  EXPECT_FALSE(video->WaitFor([](const Recorder& r) { return !r.samples.empty(); },
                              std::chrono::milliseconds(300)));

  const REFERENCE_TIME firstStart = GraphClockNow();
  REFERENCE_TIME start = firstStart;
  ASSERT_NO_FATAL_FAILURE(Run(start));
  // 30 frames at 25 a second is 1.2 s in, past the key frame at 1 s.
  ASSERT_TRUE(video->WaitFor([](const Recorder& r) { return r.samples.size() >= 30; }));
  const REFERENCE_TIME pausedAt = GraphClockNow();
  ASSERT_EQ(source_->Pause(), S_OK);
  for (const ComPtr<Recorder>& recorder : recorders_) ASSERT_EQ(recorder->Pause(), S_OK);
  // A sample already past its wait when Pause came may still arrive; then nothing more. At
  // 25 frames a second, a running source would deliver several in this time.
  const size_t held = video->SampleCount();
  // 600 ms is room for 15 frames at 25 a second; more than one beyond held would mean delivery
  // went on.
  EXPECT_FALSE(video->WaitFor([held](const Recorder& r) { return r.samples.size() > held + 1; },
                              std::chrono::milliseconds(600)));
  const size_t whilePaused = video->SampleCount();
  LONGLONG position = 0;
  ASSERT_EQ(seeking_->GetCurrentPosition(&position), S_OK);
  // Position has passed 1 s, since about 1.2 s of video had been delivered, and is short of the
  // end.
  EXPECT_GE(position, 1000 * kMillisecond);
  EXPECT_LT(position, kSeconds * kSecond);

  // Run again with the start moved by the paused span, as the graph does.
  start += GraphClockNow() - pausedAt;
  ASSERT_NO_FATAL_FAILURE(Run(start));
  ASSERT_TRUE(WaitForEndOfStreams());
  const std::vector<Recorder::Sample> samples = video->SamplesCopy();
  EXPECT_GT(samples.size(), whilePaused);
  // Nothing was lost or repeated across the pause.
  EXPECT_EQ(samples.size(), static_cast<size_t>(25 * kSeconds));
  for (size_t n = 1; n < samples.size(); ++n) {
    EXPECT_GT(samples[n].start, samples[n - 1].start) << n;
    // Samples before the pause were timed against firstStart, the rest against the shifted start.
    const REFERENCE_TIME runStart = n < held ? firstStart : start;
    EXPECT_GE(samples[n].arrival, runStart + samples[n].start - FileSource::kDeliveryLead) << n;
  }

  ASSERT_NO_FATAL_FAILURE(Stop());
  ASSERT_EQ(seeking_->GetCurrentPosition(&position), S_OK);
  // Stop rewinds the position to 0.
  EXPECT_EQ(position, 0);
  ASSERT_NO_FATAL_FAILURE(Pause());
  ASSERT_NO_FATAL_FAILURE(Run(GraphClockNow()));
  // The second play's samples are appended after the first play's.
  const size_t before = samples.size();
  ASSERT_TRUE(video->WaitFor([before](const Recorder& r) { return r.samples.size() > before; }));
  const Recorder::Sample first = video->SamplesCopy()[before];
  EXPECT_TRUE(first.sync);
  EXPECT_TRUE(first.discontinuity);
  EXPECT_LT(first.start, 100 * kMillisecond);

  // Stopping in the middle of the file ends the delivery at once.
  ASSERT_EQ(source_->Stop(), S_OK);
  const size_t stopped = video->SampleCount();
  EXPECT_FALSE(video->WaitFor([stopped](const Recorder& r) { return r.samples.size() > stopped; },
                              std::chrono::milliseconds(300)));
}

// A seek to the middle flushes downstream, starts a new segment at the position and goes on
// from the key frame before it, with running times from 0 again; whether the graph is paused or
// running at the time.
class FileSourceSeekTest : public FileSourceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FileSourceSeekTest, SeekToMiddle) {
  const bool whileRunning = GetParam();
  constexpr int kSeconds = 3;
  const std::string path = testing::MakeMediaFile(MediaKind::kH264AacMp4, tmp_.path(), kSeconds);
  ASSERT_FALSE(path.empty());
  ASSERT_NO_FATAL_FAILURE(Open(path));
  Recorder* video = RecorderOf("Video");
  ASSERT_NE(video, nullptr);

  ASSERT_NO_FATAL_FAILURE(Pause());
  ASSERT_NO_FATAL_FAILURE(Run(GraphClockNow()));
  // Five frames show that the stream is flowing before the seek.
  ASSERT_TRUE(video->WaitFor([](const Recorder& r) { return r.samples.size() >= 5; }));
  if (!whileRunning) {
    ASSERT_EQ(source_->Pause(), S_OK);
    for (const ComPtr<Recorder>& recorder : recorders_) ASSERT_EQ(recorder->Pause(), S_OK);
  }
  const size_t before = video->SampleCount();

  // 1.5 s lies between the key frames at 1 s and 2 s.
  LONGLONG target = 1500 * kMillisecond;
  ASSERT_EQ(seeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                   AM_SEEKING_NoPositioning),
            S_OK);
  // These counts are read without waiting, so SetPositions must have flushed and started the new
  // segment on every pin before returning.
  for (size_t i = 0; i < recorders_.size(); ++i) {
    SCOPED_TRACE(names_[i]);
    EXPECT_EQ(recorders_[i]->Read<int>([](const Recorder& r) { return r.beginFlushes; }), 1);
    EXPECT_EQ(recorders_[i]->Read<int>([](const Recorder& r) { return r.endFlushes; }), 1);
    EXPECT_EQ(recorders_[i]->Read<std::vector<REFERENCE_TIME>>(
                  [](const Recorder& r) { return r.segmentStarts; }),
              std::vector<REFERENCE_TIME>{target});
  }
  if (!whileRunning) {
    // A graph paused before the seek is run again so the rest can play.
    for (const ComPtr<Recorder>& recorder : recorders_) ASSERT_EQ(recorder->Pause(), S_OK);
    ASSERT_NO_FATAL_FAILURE(Run(GraphClockNow()));
  }
  ASSERT_TRUE(WaitForEndOfStreams());

  const std::vector<Recorder::Sample> samples = video->SamplesCopy();
  // The first sample tagged with a flush is the first of the new segment.
  auto after = std::find_if(samples.begin(), samples.end(),
                            [](const Recorder::Sample& s) { return s.flushes > 0; });
  ASSERT_NE(after, samples.end());
  // It comes after every sample delivered before the seek.
  EXPECT_GE(static_cast<size_t>(after - samples.begin()), before);
  EXPECT_TRUE(after->sync);
  EXPECT_TRUE(after->discontinuity);
  EXPECT_GE(after->start, 0);
  EXPECT_LT(after->start, 100 * kMillisecond);
  // Key frames are a second apart: the one at 1 s starts the rest, which is then complete.
  EXPECT_EQ(samples.end() - after, 25 * (kSeconds - 1));
  for (auto it = after + 1; it != samples.end(); ++it) EXPECT_GT(it->start, (it - 1)->start);

  LONGLONG position = 0;
  ASSERT_EQ(seeking_->GetCurrentPosition(&position), S_OK);
  // At end of stream the position is near the end of the 3 s file.
  EXPECT_GE(position, 2500 * kMillisecond);
}

INSTANTIATE_TEST_SUITE_P(PausedOrRunning, FileSourceSeekTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "WhileRunning" : "WhilePaused");
                         });

// A video or audio stream the mapping cannot carry still gets a pin, with the private type
// holding its caps, so that it plays locally but is never broadcast.
TEST_F(FileSourceTest, UncarriedStreamGetsPrivateType) {
  const std::string path = tmp_.path() + "/flac.ogg";
  GError* error = nullptr;
  // Writes a short FLAC-in-Ogg file with a GStreamer pipeline: 20 test-tone buffers, encoded and
  // muxed.
  GstElement* pipeline = gst_parse_launch(
      ("audiotestsrc num-buffers=20 ! audioconvert ! flacenc ! oggmux ! filesink location=" + path)
          .c_str(),
      &error);
  ASSERT_EQ(error, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits up to 30 s for end of stream or an error; an error message then fails the EOS check.
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
  gst_message_unref(message);
  gst_object_unref(bus);
  // The pipeline goes to the NULL state before its last reference is dropped, as GStreamer
  // requires.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);

  ComPtr<IBaseFilter> source = NewSource();
  ASSERT_EQ(Load(source.Get(), path), S_OK);
  const std::vector<ComPtr<IPin>> pins = Pins(source.Get());
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(PinName(pins[0].Get()), "Audio");
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pins[0]->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* type = nullptr;
  ASSERT_EQ(types->Next(1, &type, nullptr), S_OK);
  EXPECT_EQ(type->majortype, MEDIATYPE_Audio);
  EXPECT_EQ(type->formattype, FORMAT_VelmoraCaps);
  ASSERT_GT(type->cbFormat, 0u);
  // The format block is the caps text plus a terminating null: length cbFormat - 1, with byte 0
  // last.
  const std::string caps(reinterpret_cast<const char*>(type->pbFormat), type->cbFormat - 1);
  EXPECT_EQ(type->pbFormat[type->cbFormat - 1], 0);
  // The caps begin with the FLAC media type.
  EXPECT_EQ(caps.rfind("audio/x-flac", 0), 0u) << caps;
  DeleteMediaType(type);
}

// Files that cannot be played fail Load cleanly: the right result, no pins, no file name; and
// the same source can still load a good file afterwards.
TEST_F(FileSourceTest, BadInputFailsCleanly) {
  const std::string good = testing::MakeMediaFile(MediaKind::kH264AacMp4, tmp_.path(), 2);
  ASSERT_FALSE(good.empty());
  const std::string folder = tmp_.path();
  const auto write = [&folder](const std::string& name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  std::string good_bytes;
  {
    std::ifstream in(good, std::ios::binary);
    good_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A fixed seed gives the same noise on every run.
  std::mt19937 random(42);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());

  struct Case {
    const char* name;
    std::string path;
    std::vector<HRESULT> results;
  };
  // Either result is accepted for a file that cannot be read.
  const std::vector<HRESULT> unreadable = {VFW_E_INVALID_FILE_FORMAT, VFW_E_UNSUPPORTED_STREAM};
  const Case cases[] = {
      {"missing", folder + "/no-such-file.mp4", {VFW_E_NOT_FOUND}},
      {"empty", write("empty.mp4", ""), unreadable},
      {"random bytes", write("noise.mp4", noise), unreadable},
      {"truncated", write("truncated.mp4", good_bytes.substr(0, good_bytes.size() / 2)),
       unreadable},
      {"folder", folder, unreadable},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ComPtr<IBaseFilter> source = NewSource();
    const HRESULT hr = Load(source.Get(), test.path);
    // The result is printed in hex on failure.
    EXPECT_NE(std::find(test.results.begin(), test.results.end(), hr), test.results.end())
        << std::hex << hr;
    EXPECT_TRUE(Pins(source.Get()).empty());
    ComPtr<IFileSourceFilter> file;
    ASSERT_EQ(source->QueryInterface(IID_IFileSourceFilter, file.PutVoid()), S_OK);
    LPWSTR current = nullptr;
    // With no file, GetCurFile fails and leaves the name null.
    EXPECT_TRUE(FAILED(file->GetCurFile(&current, nullptr)));
    EXPECT_EQ(current, nullptr);
    // A source without a file still changes state and refuses to seek.
    EXPECT_EQ(source->Pause(), S_OK);
    EXPECT_EQ(source->Stop(), S_OK);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(source->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
    LONGLONG position = 0;
    // A source without a file refuses to seek with VFW_E_WRONG_STATE.
    EXPECT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                    AM_SEEKING_NoPositioning),
              VFW_E_WRONG_STATE);
    // The same source then loads the good file and offers its video and audio pins.
    EXPECT_EQ(Load(source.Get(), good), S_OK);
    EXPECT_EQ(Pins(source.Get()).size(), 2u);
  }
}

}  // namespace
}  // namespace velmora
