// The sample grabber filter between a fake upstream output pin that pushes samples and a fake
// downstream input pin that records them: what it accepts, what its callback and the downstream
// filter see, and whom it holds references on.
#include "platform/media/sample_grabber_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/task_memory.h"
#include "platform/media/buffer_media_sample.h"
#include "platform/media/enum_media_types.h"
#include "platform/media/enum_pins.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_subtype.h"

namespace velmora {
namespace {

// Stream subtypes built from FOURCC codes and a wave format tag. The cases below use them only as
// distinct subtypes within a major type.
const GUID kH264 = MediaSubtypeFromFourcc(MakeFourcc('H', '2', '6', '4'));
const GUID kMjpg = MediaSubtypeFromFourcc(MakeFourcc('M', 'J', 'P', 'G'));
const GUID kPcm = MediaSubtypeFromWaveFormatTag(1);

// Builds a partial type holding only the three GUIDs. Any GUID left out stays GUID_NULL, which a
// restriction treats as any, and the type has no format block to free.
AM_MEDIA_TYPE MakeType(const GUID& major, const GUID& sub = GUID_NULL,
                       const GUID& format = GUID_NULL) {
  AM_MEDIA_TYPE type = {};
  type.majortype = major;
  type.subtype = sub;
  type.formattype = format;
  return type;
}

// A pin whose operations all answer E_NOTIMPL; the fakes below override what they play. The
// fakes live on the test's stack: their counts only say whether the grabber let go of them.
class StubPin : public IPin {
 public:
  // Every interface handed out is AddRef'd, so `count` tracks each reference the grabber holds on
  // the fake.
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IPin) {
      *object = static_cast<IPin*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count; }
  ULONG Release() override { return --count; }
  HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Disconnect() override { return E_NOTIMPL; }
  HRESULT ConnectedTo(IPin**) override { return E_NOTIMPL; }
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  HRESULT QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
  HRESULT QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return E_NOTIMPL; }
  HRESULT BeginFlush() override { return E_NOTIMPL; }
  HRESULT EndFlush() override { return E_NOTIMPL; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

  ULONG count = 0;
};

// The output pin of a source filter: connects to the grabber's input with a type of the test's
// choice and pushes samples through its IMemInputPin.
class FakeUpstreamPin final : public StubPin {
 public:
  // Plays a graph's output pin. It calls ReceiveConnection on the peer first; only if that
  // succeeds does it keep a reference to the peer and fetch the peer's IMemInputPin for Push.
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override {
    HRESULT hr = receivePin->ReceiveConnection(this, type);
    if (FAILED(hr)) return hr;
    connected = ComPtr<IPin>(receivePin);
    // The result of Connect is that of the IMemInputPin lookup, so an input pin without that
    // interface fails the connection here.
    return receivePin->QueryInterface(IID_IMemInputPin, memInput.PutVoid());
  }
  HRESULT Disconnect() override {
    memInput.Reset();
    connected.Reset();
    return S_OK;
  }
  HRESULT QueryDirection(PIN_DIRECTION* direction) override {
    *direction = PINDIR_OUTPUT;
    return S_OK;
  }
  // Calls Receive on the grabber's input directly, as an upstream streaming thread would. memInput
  // is set only by a successful Connect, so Push needs one first.
  HRESULT Push(IMediaSample* sample) { return memInput->Receive(sample); }

  ComPtr<IPin> connected;
  ComPtr<IMemInputPin> memInput;
};

// The input pin of a renderer: takes any connection, asks for a few buffers and records every
// sample and stream event it gets.
class FakeDownstreamPin final : public StubPin, public IMemInputPin {
 public:
  // Frees the format block that ReceiveConnection copied into `type`.
  ~FakeDownstreamPin() { FreeMediaType(type); }
  // Adds IMemInputPin so the grabber's output can negotiate an allocator and deliver samples.
  // Everything else falls back to StubPin.
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (iid == IID_IMemInputPin) {
      *object = static_cast<IMemInputPin*>(this);
      AddRef();
      return S_OK;
    }
    return StubPin::QueryInterface(iid, object);
  }
  // Both bases declare AddRef and Release. Routing them to StubPin keeps one count across the IPin
  // and IMemInputPin faces.
  ULONG AddRef() override { return StubPin::AddRef(); }
  ULONG Release() override { return StubPin::Release(); }
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* offered) override {
    // A case sets receiveConnectionResult to make this pin refuse the handshake before anything is
    // recorded.
    if (FAILED(receiveConnectionResult)) return receiveConnectionResult;
    // Asks the connecting output for its type during the handshake, to record what the grabber
    // reports before the connection completes.
    connector->ConnectionMediaType(&typeSeenByConnector);
    FreeMediaType(typeSeenByConnector);
    connected = ComPtr<IPin>(connector);
    // Frees the previous copy first, since the fixture's single downstream pin is connected again
    // and again across cases.
    FreeMediaType(type);
    return CopyMediaType(&type, offered);
  }
  HRESULT Disconnect() override {
    connected.Reset();
    allocator.Reset();
    return S_OK;
  }
  HRESULT QueryDirection(PIN_DIRECTION* direction) override {
    *direction = PINDIR_INPUT;
    return S_OK;
  }
  HRESULT EndOfStream() override {
    ++endOfStreams;
    return S_OK;
  }
  // This pin offers no allocator. The allocator the test later finds here must come from the
  // output through NotifyAllocator, sized from `requirements`.
  HRESULT GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
  HRESULT NotifyAllocator(IMemAllocator* given, BOOL) override {
    // A case sets notifyResult to make this pin refuse the allocator; on refusal, no allocator is
    // stored.
    if (FAILED(notifyResult)) return notifyResult;
    allocator = ComPtr<IMemAllocator>(given);
    return S_OK;
  }
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override {
    *properties = requirements;
    return S_OK;
  }
  HRESULT Receive(IMediaSample* sample) override {
    // Keeps a reference to every sample, so the test can compare identities after the push.
    // receiveResult is what the grabber sees back.
    received.emplace_back(sample);
    return receiveResult;
  }
  HRESULT ReceiveMultiple(IMediaSample**, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

  ComPtr<IPin> connected;
  AM_MEDIA_TYPE type = {};
  AM_MEDIA_TYPE typeSeenByConnector = {};
  ComPtr<IMemAllocator> allocator;
  std::vector<ComPtr<IMediaSample>> received;
  HRESULT receiveResult = S_OK;
  HRESULT receiveConnectionResult = S_OK;
  HRESULT notifyResult = S_OK;
  // In order: 3 buffers of 4096 bytes, alignment 1 and no prefix. One case changes the alignment
  // to 3 to force VFW_E_BADALIGN.
  ALLOCATOR_PROPERTIES requirements = {3, 4096, 1, 0};
  int endOfStreams = 0;
};

// What one callback call saw, read during the call.
struct Grab {
  double time;
  // Compared by address only and never dereferenced after the call, since the sample is only lent
  // for its duration.
  IMediaSample* sample;  // SampleCB only
  // The data pointer the callback saw. It is compared with the sent sample's own pointer to show
  // that no copy was made.
  const BYTE* buffer;
  LONG length;
  bool syncPoint, preroll, discontinuity;  // SampleCB only
};

class RecordingCallback final : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(const IID&, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count; }
  ULONG Release() override { return --count; }
  // Reads the pointer, length and marks while the sample is lent, storing only values and
  // addresses. No reference is taken, so the sample's count is not disturbed.
  HRESULT SampleCB(double time, IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    grabs.push_back({time, sample, data, sample->GetActualDataLength(),
                     sample->IsSyncPoint() == S_OK, sample->IsPreroll() == S_OK,
                     sample->IsDiscontinuity() == S_OK});
    return S_OK;
  }
  HRESULT BufferCB(double time, BYTE* buffer, LONG length) override {
    // BufferCB receives no sample, so its marks are recorded as false; mode 1 checks none of them.
    grabs.push_back({time, nullptr, buffer, length, false, false, false});
    return S_OK;
  }

  ULONG count = 0;
  std::vector<Grab> grabs;
};

struct SampleRecipe {
  std::vector<uint8_t> data;
  // May be smaller than the buffer: 2 of 3 bytes, or 0 of 2. This shows the callback gets the
  // actual length, not the buffer size.
  LONG actualLength;  // of data.size()
  bool syncPoint, preroll, discontinuity;
  // When false, SetTime is never called, so GetTime fails and the grabber reports 0.0.
  bool timed;
  REFERENCE_TIME start;
};

// CopyOf puts the bytes in the sample's own buffer. The end time is start + 1 because only the
// start is checked.
ComPtr<BufferMediaSample> MakeSample(const SampleRecipe& recipe) {
  ComPtr<BufferMediaSample> sample = BufferMediaSample::CopyOf(recipe.data);
  sample->SetActualDataLength(recipe.actualLength);
  sample->SetSyncPoint(recipe.syncPoint);
  sample->SetPreroll(recipe.preroll);
  sample->SetDiscontinuity(recipe.discontinuity);
  if (recipe.timed) {
    REFERENCE_TIME start = recipe.start;
    REFERENCE_TIME end = recipe.start + 1;
    sample->SetTime(&start, &end);
  }
  return sample;
}

// Covers each mark alone and all together, a short and a zero actual length, an untimed sample and
// a negative start. The second recipe expects 1.5 seconds and the last expects -1.0.
const std::vector<SampleRecipe> kSamples = {
    {{1, 2, 3, 4, 5}, 5, true, false, false, true, 0},
    {{6, 7, 8}, 2, false, true, false, true, 15'000'000},
    {{9}, 1, false, false, true, false, 0},
    {{10, 11, 12, 13}, 4, true, true, true, true, 4 * kReferenceTimePerSecond},
    {{14, 15}, 0, false, false, false, true, -kReferenceTimePerSecond},
};

class SampleGrabberTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a new grabber, stopped and unrestricted, with both pins fetched by their ids.
    grabber = SampleGrabber::Create();
    ASSERT_TRUE(grabber);
    ASSERT_EQ(grabber->FindPin(u"Input", input.Put()), S_OK);
    ASSERT_EQ(grabber->FindPin(u"Output", output.Put()), S_OK);
  }

  // Breaks every connection (both sides, as a graph does), drops the grabber and checks that it
  // let go of every fake.
  void TearDown() override {
    // Stops first, because a running pin refuses Disconnect with VFW_E_NOT_STOPPED, as one test
    // checks.
    grabber->Stop();
    // Both sides of every link are broken, because each side can hold a reference on its peer.
    upstream.Disconnect();
    input->Disconnect();
    output->Disconnect();
    downstream.Disconnect();
    // The pins go before the grabber because they keep it alive. After the last reset, the
    // grabber's references on every fake must be gone.
    input.Reset();
    output.Reset();
    grabber.Reset();
    EXPECT_EQ(upstream.count, 0u);
    EXPECT_EQ(downstream.count, 0u);
    EXPECT_EQ(callback.count, 0u);
  }

  // ASSERT in a void helper returns only from the helper. The failure still marks the test as
  // failed.
  void Restrict(const AM_MEDIA_TYPE& type) { ASSERT_EQ(grabber->SetMediaType(&type), S_OK); }

  // Connects the fake upstream output to the grabber's input, as a graph would, with `type` as the
  // offered type.
  HRESULT ConnectInput(const AM_MEDIA_TYPE& type) { return upstream.Connect(input.Get(), &type); }

  // Declared before the grabber, so that they outlive it.
  FakeUpstreamPin upstream;
  FakeDownstreamPin downstream;
  RecordingCallback callback;
  ComPtr<SampleGrabber> grabber;
  ComPtr<IPin> input;
  ComPtr<IPin> output;
};

TEST_F(SampleGrabberTest, InputAcceptsTypesMatchingTheNonNullGuidsOfTheRestriction) {
  struct Case {
    const char* name;
    bool restricted;
    AM_MEDIA_TYPE restriction;
    AM_MEDIA_TYPE offered;
    bool accepted;
  };
  const Case cases[] = {
      {"no restriction, video", false, {}, MakeType(MEDIATYPE_Video, kH264), true},
      {"no restriction, audio", false, {}, MakeType(MEDIATYPE_Audio, kPcm), true},
      {"video grabber, H.264", true, MakeType(MEDIATYPE_Video), MakeType(MEDIATYPE_Video, kH264),
       true},
      {"video grabber, MJPG with format", true, MakeType(MEDIATYPE_Video),
       MakeType(MEDIATYPE_Video, kMjpg, FORMAT_VideoInfo), true},
      {"video grabber, audio", true, MakeType(MEDIATYPE_Video), MakeType(MEDIATYPE_Audio, kPcm),
       false},
      {"audio grabber, PCM", true, MakeType(MEDIATYPE_Audio),
       MakeType(MEDIATYPE_Audio, kPcm, FORMAT_WaveFormatEx), true},
      {"audio grabber, video", true, MakeType(MEDIATYPE_Audio), MakeType(MEDIATYPE_Video, kH264),
       false},
      {"subtype restricted, same", true, MakeType(MEDIATYPE_Video, kH264),
       MakeType(MEDIATYPE_Video, kH264), true},
      {"subtype restricted, other", true, MakeType(MEDIATYPE_Video, kH264),
       MakeType(MEDIATYPE_Video, kMjpg), false},
      {"format restricted, other", true, MakeType(GUID_NULL, GUID_NULL, FORMAT_VideoInfo),
       MakeType(MEDIATYPE_Audio, kPcm, FORMAT_WaveFormatEx), false},
      {"no restriction, a stream viewers cannot receive",
       false,
       {},
       MakeType(MEDIATYPE_Video, kH264, FORMAT_VelmoraCaps),
       false},
      {"video grabber, a stream viewers cannot receive", true, MakeType(MEDIATYPE_Video),
       MakeType(MEDIATYPE_Video, kH264, FORMAT_VelmoraCaps), false},
  };
  // Each case uses a fresh grabber and a fresh source, so no restriction or connection carries
  // over from an earlier case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<SampleGrabber> fresh = SampleGrabber::Create();
    ComPtr<IPin> freshInput;
    ASSERT_EQ(fresh->FindPin(u"Input", freshInput.Put()), S_OK);
    if (c.restricted) {
      ASSERT_EQ(fresh->SetMediaType(&c.restriction), S_OK);
    }
    // The same CheckMediaType decides both calls: QueryAccept answers S_FALSE on refusal, while
    // Connect reports VFW_E_TYPE_NOT_ACCEPTED.
    EXPECT_EQ(freshInput->QueryAccept(&c.offered), c.accepted ? S_OK : S_FALSE);
    FakeUpstreamPin source;
    const HRESULT hr = source.Connect(freshInput.Get(), &c.offered);
    EXPECT_EQ(hr, c.accepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED);
    IPin* connected = nullptr;
    EXPECT_EQ(freshInput->ConnectedTo(&connected), c.accepted ? S_OK : VFW_E_NOT_CONNECTED);
    // ConnectedTo hands out a reference, which is dropped here so the source's count can return to
    // zero.
    if (connected != nullptr) connected->Release();
    freshInput->Disconnect();
    source.Disconnect();
    // Once both sides have disconnected, the fresh grabber must hold no reference on the source.
    EXPECT_EQ(source.count, 0u);
  }
}

TEST_F(SampleGrabberTest, GetConnectedMediaTypeGivesACopyOfTheInputType) {
  AM_MEDIA_TYPE type = {};
  // Filled with a nonzero pattern, so that the zeroed GUID and format pointer seen after the
  // failure come from the grabber.
  std::memset(&type, 0x5A, sizeof type);
  EXPECT_EQ(grabber->GetConnectedMediaType(&type), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(type.majortype, GUID_NULL);
  EXPECT_EQ(type.pbFormat, nullptr);
  EXPECT_EQ(grabber->GetConnectedMediaType(nullptr), E_POINTER);

  // The format block sits on the test's stack. The copy must have its own memory (a different
  // pointer) with the same bytes.
  BYTE format[] = {1, 2, 3, 4, 5, 6, 7, 8};
  AM_MEDIA_TYPE offered = MakeType(MEDIATYPE_Video, kH264, FORMAT_VideoInfo);
  offered.lSampleSize = 1234;
  offered.cbFormat = sizeof format;
  offered.pbFormat = format;
  // A video-only restriction, which accepts this video H.264 type along with its format block.
  Restrict(MakeType(MEDIATYPE_Video));
  ASSERT_EQ(ConnectInput(offered), S_OK);

  ASSERT_EQ(grabber->GetConnectedMediaType(&type), S_OK);
  EXPECT_EQ(type.majortype, MEDIATYPE_Video);
  EXPECT_EQ(type.subtype, kH264);
  EXPECT_EQ(type.formattype, FORMAT_VideoInfo);
  EXPECT_EQ(type.lSampleSize, 1234u);
  ASSERT_EQ(type.cbFormat, sizeof format);
  EXPECT_NE(type.pbFormat, format);
  EXPECT_EQ(std::memcmp(type.pbFormat, format, sizeof format), 0);
  // The copy's format block belongs to the caller, who frees it.
  FreeMediaType(type);

  ASSERT_EQ(input->Disconnect(), S_OK);
  EXPECT_EQ(grabber->GetConnectedMediaType(&type), VFW_E_NOT_CONNECTED);
}

TEST_F(SampleGrabberTest, CallbackGetsEverySampleWholeInBothModes) {
  ASSERT_EQ(ConnectInput(MakeType(MEDIATYPE_Video, kH264)), S_OK);
  // Running, so the input takes samples; while stopped, it answers VFW_E_WRONG_STATE.
  ASSERT_EQ(grabber->Run(0), S_OK);
  // The same recipes go through SampleCB in mode 0 and BufferCB in mode 1. The second SetCallback
  // replaces the grabber's reference.
  for (LONG mode : {0, 1}) {
    SCOPED_TRACE(mode);
    callback.grabs.clear();
    ASSERT_EQ(grabber->SetCallback(&callback, mode), S_OK);
    // The sent samples are kept alive so that their data pointers remain valid for the comparisons
    // below.
    std::vector<ComPtr<BufferMediaSample>> sent;
    for (const SampleRecipe& recipe : kSamples) {
      sent.push_back(MakeSample(recipe));
      EXPECT_EQ(upstream.Push(sent.back().Get()), S_OK);
    }
    ASSERT_EQ(callback.grabs.size(), kSamples.size());
    for (size_t i = 0; i < kSamples.size(); ++i) {
      SCOPED_TRACE(i);
      const Grab& grab = callback.grabs[i];
      const SampleRecipe& recipe = kSamples[i];
      BYTE* data = nullptr;
      sent[i]->GetPointer(&data);
      // The same address in both modes: the callback sees the sample's own buffer, not a copy.
      EXPECT_EQ(grab.buffer, data);
      EXPECT_EQ(grab.length, recipe.actualLength);
      // For example, recipe 1 starts at 15,000,000 and expects 1.5; recipe 2 is untimed and
      // expects 0.0.
      EXPECT_DOUBLE_EQ(grab.time, recipe.timed ? static_cast<double>(recipe.start) / 1e7 : 0.0);
      if (mode == 0) {
        EXPECT_EQ(grab.sample, sent[i].Get());
        EXPECT_EQ(grab.syncPoint, recipe.syncPoint);
        EXPECT_EQ(grab.preroll, recipe.preroll);
        EXPECT_EQ(grab.discontinuity, recipe.discontinuity);
      }
    }
  }
}

TEST_F(SampleGrabberTest, SamplesPassOnToAConnectedOutputUntouched) {
  const AM_MEDIA_TYPE video = MakeType(MEDIATYPE_Video, kH264, FORMAT_VideoInfo);
  // Before the input connects, the output has no type. Connect fails, and the type list is empty,
  // so Next gives S_FALSE.
  EXPECT_EQ(output->Connect(&downstream, nullptr), VFW_E_NOT_CONNECTED);
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(output->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* listed = nullptr;
  EXPECT_EQ(types->Next(1, &listed, nullptr), S_FALSE);

  ASSERT_EQ(ConnectInput(video), S_OK);
  ASSERT_EQ(output->EnumMediaTypes(types.Put()), S_OK);
  ASSERT_EQ(types->Next(1, &listed, nullptr), S_OK);
  EXPECT_EQ(listed->subtype, kH264);
  DeleteMediaType(listed);

  // A null type lets the output propose the input's type. The fake accepts it and receives an
  // allocator built from its requirements.
  ASSERT_EQ(output->Connect(&downstream, nullptr), S_OK);
  EXPECT_EQ(downstream.type.majortype, MEDIATYPE_Video);
  EXPECT_EQ(downstream.type.subtype, kH264);
  EXPECT_EQ(downstream.typeSeenByConnector.subtype, kH264);
  ASSERT_TRUE(downstream.allocator);
  ALLOCATOR_PROPERTIES properties{};
  ASSERT_EQ(downstream.allocator->GetProperties(&properties), S_OK);
  EXPECT_EQ(properties.cBuffers, 3);
  EXPECT_EQ(properties.cbBuffer, 4096);
  EXPECT_EQ(output->Connect(&downstream, nullptr), VFW_E_ALREADY_CONNECTED);

  ASSERT_EQ(grabber->SetCallback(&callback, 0), S_OK);
  ASSERT_EQ(grabber->Run(0), S_OK);
  std::vector<ComPtr<BufferMediaSample>> sent;
  for (const SampleRecipe& recipe : kSamples) {
    sent.push_back(MakeSample(recipe));
    EXPECT_EQ(upstream.Push(sent.back().Get()), S_OK);
  }
  EXPECT_EQ(callback.grabs.size(), kSamples.size());
  ASSERT_EQ(downstream.received.size(), kSamples.size());
  for (size_t i = 0; i < kSamples.size(); ++i) {
    // The very same pointer arrives downstream: the sample itself goes on, not a copy.
    EXPECT_EQ(downstream.received[i].Get(), sent[i].Get());
    EXPECT_EQ(downstream.received[i]->GetActualDataLength(), kSamples[i].actualLength);
    EXPECT_EQ(downstream.received[i]->IsSyncPoint() == S_OK, kSamples[i].syncPoint);
  }

  // A refusal downstream reaches the upstream filter, which then stops sending.
  downstream.receiveResult = VFW_E_WRONG_STATE;
  // The downstream refusal comes back through the grabber unchanged, to the pushing upstream pin.
  EXPECT_EQ(upstream.Push(sent[0].Get()), VFW_E_WRONG_STATE);
  EXPECT_EQ(upstream.connected->EndOfStream(), S_OK);
  EXPECT_EQ(downstream.endOfStreams, 1);
  // The grabber is still running, so the output refuses to disconnect.
  EXPECT_EQ(output->Disconnect(), VFW_E_NOT_STOPPED);
}

TEST_F(SampleGrabberTest, OutputConnectsOnlyWithTheInputTypeAndUndoesFailedHandshakes) {
  const AM_MEDIA_TYPE video = MakeType(MEDIATYPE_Video, kH264);
  ASSERT_EQ(ConnectInput(video), S_OK);
  const AM_MEDIA_TYPE anyVideo = MakeType(MEDIATYPE_Video);
  const AM_MEDIA_TYPE audio = MakeType(MEDIATYPE_Audio);
  const AM_MEDIA_TYPE otherVideo = MakeType(MEDIATYPE_Video, kMjpg);
  struct Case {
    const char* name;
    const AM_MEDIA_TYPE* requested;
    HRESULT receiveConnection;
    HRESULT notify;
    LONG alignment;
    HRESULT expected;
  };
  // Null and partial requests succeed because the output supplies the input's full type. Another
  // major type or subtype leaves no acceptable type. A refusal in ReceiveConnection or
  // NotifyAllocator, or an alignment of 3, fails the handshake.
  const Case cases[] = {
      {"any type", nullptr, S_OK, S_OK, 1, S_OK},
      {"partial type of the input's major type", &anyVideo, S_OK, S_OK, 1, S_OK},
      {"the input's own type", &video, S_OK, S_OK, 1, S_OK},
      {"another major type", &audio, S_OK, S_OK, 1, VFW_E_NO_ACCEPTABLE_TYPES},
      {"another subtype", &otherVideo, S_OK, S_OK, 1, VFW_E_NO_ACCEPTABLE_TYPES},
      {"downstream refuses", nullptr, VFW_E_TYPE_NOT_ACCEPTED, S_OK, 1, VFW_E_TYPE_NOT_ACCEPTED},
      {"downstream refuses the allocator", nullptr, S_OK, E_FAIL, 1, E_FAIL},
      {"impossible alignment", nullptr, S_OK, S_OK, 3, VFW_E_BADALIGN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    downstream.receiveConnectionResult = c.receiveConnection;
    downstream.notifyResult = c.notify;
    downstream.requirements.cbAlign = c.alignment;
    EXPECT_EQ(output->Connect(&downstream, c.requested), c.expected);
    IPin* connected = nullptr;
    EXPECT_EQ(output->ConnectedTo(&connected), c.expected == S_OK ? S_OK : VFW_E_NOT_CONNECTED);
    if (connected != nullptr) connected->Release();
    // A failed handshake must leave the downstream pin with no reference on the output.
    EXPECT_EQ(static_cast<bool>(downstream.connected), c.expected == S_OK);
    // Both sides are reset so the next case starts with a clean connection.
    output->Disconnect();
    downstream.Disconnect();
  }
}

TEST_F(SampleGrabberTest, WithoutOutputConnectionSamplesEndAtTheCallback) {
  ASSERT_EQ(ConnectInput(MakeType(MEDIATYPE_Audio, kPcm)), S_OK);
  ASSERT_EQ(grabber->SetCallback(&callback, 0), S_OK);
  // Paused is enough to receive. With no output connection, the pushes still return S_OK.
  ASSERT_EQ(grabber->Pause(), S_OK);
  for (const SampleRecipe& recipe : kSamples) {
    ComPtr<BufferMediaSample> sample = MakeSample(recipe);
    EXPECT_EQ(upstream.Push(sample.Get()), S_OK);
  }
  EXPECT_EQ(callback.grabs.size(), kSamples.size());
  // EndOfStream succeeds even though the output has nowhere to forward it.
  EXPECT_EQ(upstream.connected->EndOfStream(), S_OK);
}

TEST_F(SampleGrabberTest, SamplesAreRefusedWhileStoppedOrFlushing) {
  ASSERT_EQ(ConnectInput(MakeType(MEDIATYPE_Video, kH264)), S_OK);
  ASSERT_EQ(grabber->SetCallback(&callback, 0), S_OK);
  ComPtr<BufferMediaSample> sample = MakeSample(kSamples[0]);

  // While stopped, the sample is refused before the callback is called; a null sample gives
  // E_POINTER.
  EXPECT_EQ(upstream.Push(sample.Get()), VFW_E_WRONG_STATE);
  EXPECT_EQ(upstream.Push(nullptr), E_POINTER);
  ASSERT_EQ(grabber->Run(0), S_OK);
  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(grabber->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  // An input that is already connected refuses a second connection.
  EXPECT_EQ(input->ReceiveConnection(&upstream, &downstream.type), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(input->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_EQ(upstream.Push(sample.Get()), S_OK);
  ASSERT_EQ(upstream.connected->BeginFlush(), S_OK);
  // During a flush, the sample is refused with S_FALSE and the callback does not see it.
  EXPECT_EQ(upstream.Push(sample.Get()), S_FALSE);
  ASSERT_EQ(upstream.connected->EndFlush(), S_OK);
  EXPECT_EQ(upstream.Push(sample.Get()), S_OK);
  ASSERT_EQ(grabber->Stop(), S_OK);
  EXPECT_EQ(upstream.Push(sample.Get()), VFW_E_WRONG_STATE);
  // Only the two pushes made while running and not flushing reached the callback.
  EXPECT_EQ(callback.grabs.size(), 2u);
}

TEST_F(SampleGrabberTest, CallbackReferenceIsHeldUntilReplacedOrTheGrabberGoes) {
  RecordingCallback other;
  ASSERT_EQ(grabber->SetCallback(&callback, 0), S_OK);
  EXPECT_EQ(callback.count, 1u);
  // An invalid mode changes nothing: no new reference is taken and the old one stays.
  EXPECT_EQ(grabber->SetCallback(&other, 2), E_INVALIDARG);
  EXPECT_EQ(other.count, 0u);
  EXPECT_EQ(callback.count, 1u);
  ASSERT_EQ(grabber->SetCallback(&other, 1), S_OK);
  EXPECT_EQ(callback.count, 0u);
  EXPECT_EQ(other.count, 1u);
  ASSERT_EQ(grabber->SetCallback(nullptr, 0), S_OK);
  EXPECT_EQ(other.count, 0u);

  ASSERT_EQ(grabber->SetCallback(&callback, 0), S_OK);
  input.Reset();
  output.Reset();
  grabber.Reset();  // with it the last reference: the callback is let go
  EXPECT_EQ(callback.count, 0u);
  grabber = SampleGrabber::Create();  // for TearDown
  ASSERT_EQ(grabber->FindPin(u"Input", input.Put()), S_OK);
  ASSERT_EQ(grabber->FindPin(u"Output", output.Put()), S_OK);
}

TEST_F(SampleGrabberTest, OneShotAndBufferingStayOff) {
  EXPECT_EQ(grabber->SetOneShot(0), S_OK);
  EXPECT_EQ(grabber->SetOneShot(1), E_NOTIMPL);
  EXPECT_EQ(grabber->SetBufferSamples(0), S_OK);
  EXPECT_EQ(grabber->SetBufferSamples(1), E_NOTIMPL);
  LONG size = 0;
  LONG buffer = 0;
  EXPECT_EQ(grabber->GetCurrentBuffer(&size, &buffer), VFW_E_WRONG_STATE);
  EXPECT_EQ(grabber->GetCurrentBuffer(nullptr, &buffer), E_POINTER);
  // Pre-set to a non-null value, so the check below shows that GetCurrentSample cleared it. The
  // value is never dereferenced.
  IMediaSample* current = reinterpret_cast<IMediaSample*>(&buffer);
  EXPECT_EQ(grabber->GetCurrentSample(&current), VFW_E_WRONG_STATE);
  EXPECT_EQ(current, nullptr);
}

TEST_F(SampleGrabberTest, FilterFacesPinsAndGraphMembership) {
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(grabber->QueryInterface(IID_IBaseFilter, filter.PutVoid()), S_OK);
  ComPtr<ISampleGrabber> control;
  ASSERT_EQ(filter->QueryInterface(IID_ISampleGrabber, control.PutVoid()), S_OK);
  ComPtr<IBaseFilter> back;
  ASSERT_EQ(control->QueryInterface(IID_IBaseFilter, back.PutVoid()), S_OK);
  // Reaching the filter from the ISampleGrabber face gives the same pointer: one object behind
  // both faces.
  EXPECT_EQ(back.Get(), filter.Get());
  CLSID classId{};
  EXPECT_EQ(filter->GetClassID(&classId), S_OK);
  EXPECT_EQ(classId, CLSID_SampleGrabber);

  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.Put()), S_OK);
  IPin* listed[3] = {};
  ULONG fetched = 0;
  // Asking for 3 pins when there are 2 gives S_FALSE with 2 fetched. Each listed pin carries a
  // reference, released in the loop below.
  EXPECT_EQ(pins->Next(3, listed, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(listed[0], input.Get());
  EXPECT_EQ(listed[1], output.Get());
  PIN_DIRECTION directions[2] = {};
  for (int i = 0; i < 2; ++i) {
    listed[i]->QueryDirection(&directions[i]);
    listed[i]->Release();
  }
  EXPECT_EQ(directions[0], PINDIR_INPUT);
  EXPECT_EQ(directions[1], PINDIR_OUTPUT);
  // Pre-set to a non-null value, so the check below shows that FindPin clears it on
  // VFW_E_NOT_FOUND.
  IPin* missing = input.Get();
  EXPECT_EQ(filter->FindPin(u"In", &missing), VFW_E_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);

  PIN_INFO pinInfo{};
  ASSERT_EQ(output->QueryPinInfo(&pinInfo), S_OK);
  EXPECT_EQ(pinInfo.pFilter, filter.Get());
  EXPECT_EQ(std::u16string(pinInfo.achName), u"Output");
  // QueryPinInfo hands out a reference on the filter, which must be released.
  pinInfo.pFilter->Release();

  // Joining with a null graph still keeps the name, and QueryFilterInfo then reports no graph.
  ASSERT_EQ(filter->JoinFilterGraph(nullptr, u"Video Grabber"), S_OK);
  FILTER_INFO info{};
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Video Grabber");
  EXPECT_EQ(info.pGraph, nullptr);
}

TEST(SampleGrabberRegistrationTest, CoCreateInstanceMakesGrabbersOnceRegistered) {
  IBaseFilter* filter = nullptr;
  // Before registration, CoCreateInstance does not know the class.
  EXPECT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(RegisterSampleGrabber(), S_OK);
  // A second registration also returns S_OK.
  ASSERT_EQ(RegisterSampleGrabber(), S_OK);
  ComPtr<IBaseFilter> grabber;
  ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             grabber.PutVoid()),
            S_OK);
  ComPtr<ISampleGrabber> control;
  ASSERT_EQ(grabber->QueryInterface(IID_ISampleGrabber, control.PutVoid()), S_OK);
  AM_MEDIA_TYPE type = {};
  EXPECT_EQ(control->GetConnectedMediaType(&type), VFW_E_NOT_CONNECTED);
  ComPtr<IUnknown> unknown;
  // The class is registered, but asking it for an interface it lacks gives E_NOINTERFACE.
  EXPECT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaSample,
                             unknown.PutVoid()),
            E_NOINTERFACE);
  // The factory is revoked so the registry is left as this test found it.
  RevokeClassFactory(CLSID_SampleGrabber);
}

}  // namespace
}  // namespace velmora
