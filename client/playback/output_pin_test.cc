/*
 * Checks the output pin against fakes: a fake owner that reports a filter state and counts
 * references on itself, a fake downstream pin shaped by Options that records calls and received
 * samples, and a spy allocator registered in place of the memory allocator class. Each test gets a
 * fresh video pin from the fixture, connects it with ConnectedDownstream when it needs a
 * connection, and feeds it length-prefixed blocks through the fixture's Deliver. The spy log is
 * static and shared by every spy, so SetUp registers the spy factory and TearDown destroys the
 * pin, clears the log and restores the ordinary registration, in that order.
 */
#include "client/playback/output_pin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/playback/testing/fake_downstream_pin.h"
#include "client/playback/testing/fake_pin_owner.h"
#include "client/playback/testing/stream_media_type.h"
#include "platform/com/class_registry.h"
#include "platform/com/task_memory.h"
#include "platform/media/media_guids.h"
#include "platform/media/memory_allocator.h"

namespace velmora::client {
namespace {

// The size the tests expect as the pin's MaxSampleSize: allocator requests are raised to it, every
// delivered buffer has it, and a payload one byte longer is dropped.
constexpr LONG kMaxSampleSize = 103257;

// What the spy allocators were asked, and the last one made.
struct SpyLog {
  // Guards every field below, since the test reads the log while the pin drives the spies.
  std::mutex mutex;
  int created = 0;
  // One entry per SetProperties call, in call order, holding what the pin asked for.
  std::vector<ALLOCATOR_PROPERTIES> requests;
  int commits = 0;
  int decommits = 0;
  // Holds a reference of its own to the newest spy, so a test can Decommit or Commit the pin's
  // allocator directly.
  ComPtr<IMemAllocator> last;
};

// Takes the place of the memory allocator class for these tests: a real MemoryAllocator behind
// a face that records what the pin asks of it, and keeps the last one made for the test.
class SpyAllocator final : public IMemAllocator {
 public:
  // Has the class factory's signature. The log's reference to the new spy is taken under the mutex
  // before the caller gets its interface.
  static HRESULT Create(const IID& iid, void** object) {
    ComPtr<MemoryAllocator> inner = MemoryAllocator::Create();
    ComPtr<SpyAllocator> spy(new SpyAllocator(std::move(inner)));
    {
      std::lock_guard lock(log_.mutex);
      ++log_.created;
      // Replacing the previous spy here releases the log's reference to it.
      log_.last = ComPtr<IMemAllocator>(spy.Get());
    }
    return spy->QueryInterface(iid, object);
  }

  // Each reader copies its value under the mutex rather than handing out a reference into the
  // shared log.
  static int Created() {
    std::lock_guard lock(log_.mutex);
    return log_.created;
  }
  static std::vector<ALLOCATOR_PROPERTIES> Requests() {
    std::lock_guard lock(log_.mutex);
    return log_.requests;
  }
  static int Commits() {
    std::lock_guard lock(log_.mutex);
    return log_.commits;
  }
  static int Decommits() {
    std::lock_guard lock(log_.mutex);
    return log_.decommits;
  }
  static ComPtr<IMemAllocator> Last() {
    std::lock_guard lock(log_.mutex);
    return log_.last;
  }
  // `last` is declared before the guard, so it is destroyed after the mutex is unlocked: the log's
  // final Release of the spy, which may delete it and its inner allocator, runs without the lock
  // held.
  static void Forget() {
    ComPtr<IMemAllocator> last;
    std::lock_guard lock(log_.mutex);
    last = std::move(log_.last);
    log_.created = log_.commits = log_.decommits = 0;
    log_.requests.clear();
  }

  // Only IUnknown and IMemAllocator are offered; any other IID clears the out pointer.
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMemAllocator) {
      *object = static_cast<IMemAllocator*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count_; }
  // Deletes the spy at 0; the inner allocator goes with it through `inner_`.
  ULONG Release() override {
    const ULONG count = --count_;
    if (count == 0) delete this;
    return count;
  }

  // The request is logged before it is forwarded, so a request the inner allocator refuses still
  // appears in Requests().
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    {
      std::lock_guard lock(log_.mutex);
      log_.requests.push_back(*request);
    }
    return inner_->SetProperties(request, actual);
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) override {
    return inner_->GetProperties(properties);
  }
  // Commit and Decommit are counted whoever calls them, including a test calling them through
  // Last().
  HRESULT Commit() override {
    {
      std::lock_guard lock(log_.mutex);
      ++log_.commits;
    }
    return inner_->Commit();
  }
  HRESULT Decommit() override {
    {
      std::lock_guard lock(log_.mutex);
      ++log_.decommits;
    }
    return inner_->Decommit();
  }
  // Buffer traffic is forwarded unlogged; only the configuration calls are recorded.
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                    DWORD flags) override {
    return inner_->GetBuffer(sample, start, end, flags);
  }
  HRESULT ReleaseBuffer(IMediaSample* sample) override { return inner_->ReleaseBuffer(sample); }

 private:
  // Private: spies exist only through Create, with a count starting at 0.
  explicit SpyAllocator(ComPtr<MemoryAllocator> inner) : inner_(std::move(inner)) {}
  ~SpyAllocator() = default;

  // One log for every spy in the process; Forget resets it between cases and in TearDown.
  static inline SpyLog log_;

  std::atomic<ULONG> count_{0};
  ComPtr<MemoryAllocator> inner_;
};

// "count x size, align a, prefix p", for comparisons with readable failures.
std::string Describe(const ALLOCATOR_PROPERTIES& p) {
  // Comparing strings makes a failure print all four fields of both sides.
  return std::to_string(p.cBuffers) + " x " + std::to_string(p.cbBuffer) + ", align " +
         std::to_string(p.cbAlign) + ", prefix " + std::to_string(p.cbPrefix);
}

// Deterministic bytes: element i is seed + 13·i, wrapped to a byte, so seed 2 with size 3 gives 2,
// 15, 28, and different seeds or lengths give different payloads.
std::vector<uint8_t> Payload(size_t size, uint8_t seed) {
  std::vector<uint8_t> payload(size);
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(seed + i * 13);
  return payload;
}

class OutputPinTest : public ::testing::Test {
 protected:
  // The fixture's pin is made by its member initialiser before SetUp runs, but a pin makes its
  // allocator only on its first Connect, after this registration.
  void SetUp() override {
    ASSERT_EQ(RegisterClassFactory(CLSID_MemoryAllocator, &SpyAllocator::Create), S_OK);
  }
  // The pin goes first, so its destructor ends its thread and releases its allocator while the spy
  // registration still stands.
  void TearDown() override {
    pin_.Reset();
    SpyAllocator::Forget();
    RegisterMemoryAllocator();
  }

  // The filter's side of a hand-over: a length-prefixed block, copied by the pin.
  void Deliver(uint8_t typeAndFlags, const std::vector<uint8_t>& payload) {
    // A 100-byte payload becomes a 104-byte block whose first word is 100 in host order; an empty
    // payload gives a 4-byte block holding 0.
    std::vector<uint8_t> block(4 + payload.size());
    const uint32_t length = static_cast<uint32_t>(payload.size());
    std::memcpy(block.data(), &length, 4);
    if (!payload.empty()) std::memcpy(block.data() + 4, payload.data(), payload.size());
    // The block dies when this helper returns, which is fine only because the pin copies it before
    // Deliver returns.
    pin_->Deliver(typeAndFlags, block.data());
  }

  // EXPECT rather than ASSERT lets callers go on and report later failures. A null type makes the
  // pin offer its own record.
  ComPtr<FakeDownstreamPin> ConnectedDownstream(const FakeDownstreamPin::Options& options = {}) {
    ComPtr<FakeDownstreamPin> downstream = FakeDownstreamPin::Create(options);
    EXPECT_EQ(pin_->Connect(downstream.Get(), nullptr), S_OK);
    return downstream;
  }

  // Declared before `pin_`, with the two records, so the pin is destroyed before the owner and the
  // records it uses without references.
  FakePinOwner owner_;
  // The video record has a format block and the audio record none, the two cases
  // ConnectionMediaType is checked with.
  StreamMediaType videoType_{MEDIATYPE_Video, 88};
  StreamMediaType audioType_{MEDIATYPE_Audio, 0};
  ComPtr<OutputPin> pin_ = OutputPin::Create(&owner_, kVideoPinIdentifier, &videoType_.type);
};

TEST_F(OutputPinTest, HandsOutItsTwoFaces) {
  IPin* pinFace = pin_.Get();
  IAMPushSource* pushFace = pin_.Get();
  // The two faces are distinct base subobjects, so the table below can tell which one each IID
  // returns.
  ASSERT_NE(static_cast<void*>(pinFace), static_cast<void*>(pushFace));
  struct Case {
    const char* name;
    IID iid;
    void* expected;
  };
  const Case cases[] = {
      {"IUnknown", IID_IUnknown, pinFace},
      {"IPin", IID_IPin, pinFace},
      {"IAMPushSource", IID_IAMPushSource, pushFace},
      {"IAMLatency", IID_IAMLatency, static_cast<IAMLatency*>(pushFace)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each IID must give the same face whichever face is queried.
    for (IUnknown* from : {static_cast<IUnknown*>(pinFace), static_cast<IUnknown*>(pushFace)}) {
      void* face = nullptr;
      ASSERT_EQ(from->QueryInterface(c.iid, &face), S_OK);
      EXPECT_EQ(face, c.expected);
      static_cast<IUnknown*>(face)->Release();
    }
  }
  for (const IID& iid : {IID_IMemInputPin, IID_IBaseFilter, IID_IEnumMediaTypes}) {
    // A non-null start value shows that a refused query writes null rather than leaving the
    // pointer alone.
    void* face = &face;
    EXPECT_EQ(pin_->QueryInterface(iid, &face), E_NOINTERFACE);
    EXPECT_EQ(face, nullptr);
  }
  EXPECT_EQ(pin_->QueryInterface(IID_IPin, nullptr), E_POINTER);
}

// Only 'V' selects the video name; 'v' and 0 fall through to the audio name like 'A'.
TEST_F(OutputPinTest, IdentifierChoosesTheName) {
  struct Case {
    uint8_t identifier;
    std::u16string name;
  };
  const Case cases[] = {
      {'V', u"Velmora Client OutPinV"},
      {'A', u"Velmora Client OutPinA"},
      {'v', u"Velmora Client OutPinA"},
      {0, u"Velmora Client OutPinA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "identifier " << int{c.identifier});
    ComPtr<OutputPin> pin = OutputPin::Create(&owner_, c.identifier, &videoType_.type);
    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), c.name);
    CoTaskMemFree(id);

    PIN_INFO info{};
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), c.name);
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(&owner_));
    // PIN_INFO carries a reference on the filter, released just after.
    EXPECT_EQ(owner_.references(), 1);  // the filter handed out
    info.pFilter->Release();

    PIN_DIRECTION direction = PINDIR_INPUT;
    EXPECT_EQ(pin->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_OUTPUT);
  }
  EXPECT_EQ(pin_->QueryId(nullptr), E_POINTER);
  EXPECT_EQ(pin_->QueryPinInfo(nullptr), E_POINTER);
  EXPECT_EQ(pin_->QueryDirection(nullptr), E_POINTER);
}

// Counts traced: the owner's reference is pin count 1 and adds none; AddRef gives 2 and owner 1;
// QueryInterface gives 3 and owner 2; AddRef on the push face gives 4 and owner 3; three Releases
// bring both back to 1 and 0.
TEST_F(OutputPinTest, ReferencesBeyondTheFirstHoldTheOwner) {
  ASSERT_EQ(owner_.references(), 0);  // the owner's own reference on the pin adds none
  EXPECT_EQ(pin_->AddRef(), 2u);
  EXPECT_EQ(owner_.references(), 1);
  IAMPushSource* push = nullptr;
  ASSERT_EQ(pin_->QueryInterface(IID_IAMPushSource, reinterpret_cast<void**>(&push)), S_OK);
  EXPECT_EQ(owner_.references(), 2);
  EXPECT_EQ(push->AddRef(), 4u);  // one count behind both faces
  EXPECT_EQ(owner_.references(), 3);
  push->Release();
  push->Release();
  EXPECT_EQ(pin_->Release(), 1u);
  EXPECT_EQ(owner_.references(), 0);

  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pin_->EnumMediaTypes(types.Put()), S_OK);
  // The enumerator's reference on the pin is one beyond the first, so it counts on the owner too.
  EXPECT_EQ(owner_.references(), 1);  // the enumerator holds the pin
  types.Reset();
  EXPECT_EQ(owner_.references(), 0);
  EXPECT_EQ(pin_->EnumMediaTypes(nullptr), E_POINTER);
}

TEST_F(OutputPinTest, ConnectsOnlyOnceAndOnlyWhileStopped) {
  ComPtr<FakeDownstreamPin> downstream = FakeDownstreamPin::Create({});
  EXPECT_EQ(pin_->Connect(nullptr, nullptr), E_POINTER);
  // Refused before the downstream pin is called, as the zero ReceiveConnection count shows.
  for (FILTER_STATE state : {State_Paused, State_Running}) {
    owner_.SetState(state);
    EXPECT_EQ(pin_->Connect(downstream.Get(), nullptr), VFW_E_NOT_STOPPED) << state;
  }
  EXPECT_EQ(downstream->receiveConnectionCalls(), 0);

  owner_.SetState(State_Stopped);
  ASSERT_EQ(pin_->Connect(downstream.Get(), nullptr), S_OK);
  EXPECT_EQ(downstream->lastConnector(), static_cast<IPin*>(pin_.Get()));
  // The pin offers the owner's record by address, not a copy.
  EXPECT_EQ(downstream->lastOfferedType(), &videoType_.type);  // its own type
  ComPtr<FakeDownstreamPin> other = FakeDownstreamPin::Create({});
  // The connection is checked before the new pin is called.
  EXPECT_EQ(pin_->Connect(other.Get(), nullptr), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(other->receiveConnectionCalls(), 0);

  IPin* connected = nullptr;
  ASSERT_EQ(pin_->ConnectedTo(&connected), S_OK);
  EXPECT_EQ(connected, static_cast<IPin*>(downstream.Get()));
  connected->Release();
  EXPECT_EQ(pin_->ConnectedTo(nullptr), E_POINTER);
}

TEST_F(OutputPinTest, OffersAGivenTypeAsItIs) {
  // An audio type is passed through unchanged to a video pin: the pin does not check a given type
  // against its own.
  StreamMediaType given(MEDIATYPE_Audio, 4);
  ComPtr<FakeDownstreamPin> downstream = FakeDownstreamPin::Create({});
  ASSERT_EQ(pin_->Connect(downstream.Get(), &given.type), S_OK);
  EXPECT_EQ(downstream->lastOfferedType(), &given.type);
}

TEST_F(OutputPinTest, AllocatorIsSizedForTheLargestSample) {
  struct Case {
    const char* name;
    bool hasRequirements;
    ALLOCATOR_PROPERTIES asked;
    ALLOCATOR_PROPERTIES request;
  };
  const Case cases[] = {
      {"4 x 4096 aligned to 8", true, {4, 4096, 8, 0}, {4, kMaxSampleSize, 8, 0}},
      {"no requirements", false, {}, {1, kMaxSampleSize, 1, 0}},
      {"larger buffers stay", true, {2, 200000, 16, 0}, {2, 200000, 16, 0}},
      {"exactly the largest sample", true, {3, kMaxSampleSize, 4, 8}, {3, kMaxSampleSize, 4, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the log first makes the counts belong to this case; the previous pin, still holding
    // its spy, is released when `pin_` is reassigned on the next line.
    SpyAllocator::Forget();
    pin_ = OutputPin::Create(&owner_, kVideoPinIdentifier, &videoType_.type);
    // Requests are traced as: 4 x 4096 raised to 4 x 103257 with alignment kept; no requirements
    // gives 1 x 103257, align 1, prefix 0; 200000 and 103257 are not lowered.
    ComPtr<FakeDownstreamPin> downstream =
        ConnectedDownstream({.hasRequirements = c.hasRequirements, .requirements = c.asked});
    EXPECT_EQ(SpyAllocator::Created(), 1);
    ASSERT_EQ(SpyAllocator::Requests().size(), 1u);
    EXPECT_EQ(Describe(SpyAllocator::Requests()[0]), Describe(c.request));
    EXPECT_EQ(SpyAllocator::Commits(), 1);
    EXPECT_EQ(downstream->notifyAllocatorCalls(), 0);  // the pin keeps its own allocator
  }
}

TEST_F(OutputPinTest, FailedConnectionsLeaveThePinUnconnected) {
  struct Case {
    const char* name;
    FakeDownstreamPin::Options options;
    HRESULT expected;
  };
  const Case cases[] = {
      {"type refused",
       {.receiveConnectionResult = VFW_E_TYPE_NOT_ACCEPTED},
       VFW_E_TYPE_NOT_ACCEPTED},
      {"no memory input", {.offersMemInput = false}, E_NOINTERFACE},
      {"alignment refused", {.requirements = {1, 4096, 3, 0}}, VFW_E_BADALIGN},
      {"no buffers", {.requirements = {0, 4096, 1, 0}}, VFW_E_SIZENOTSET},
      // A negative size is above 103257 when compared unsigned, so it is passed on as it is.
      {"negative size", {.requirements = {1, -1, 1, 0}}, VFW_E_SIZENOTSET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<FakeDownstreamPin> downstream = FakeDownstreamPin::Create(c.options);
    EXPECT_EQ(pin_->Connect(downstream.Get(), nullptr), c.expected);
    // A non-null start value shows that ConnectedTo writes null when unconnected.
    IPin* connected = reinterpret_cast<IPin*>(&connected);
    EXPECT_EQ(pin_->ConnectedTo(&connected), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(connected, nullptr);
    // The failed attempt left no reference on the downstream pin or its memory input.
    EXPECT_EQ(downstream->references(), 1u);  // only the test's own
  }
  // One allocator, made by the first attempt, served them all and serves the connection.
  ComPtr<FakeDownstreamPin> downstream = ConnectedDownstream();
  EXPECT_EQ(SpyAllocator::Created(), 1);
  EXPECT_EQ(downstream->references(), 3u);  // the connected pin and its memory input
}

TEST_F(OutputPinTest, DisconnectsOnlyWhileStopped) {
  EXPECT_EQ(pin_->Disconnect(), S_FALSE);
  ComPtr<FakeDownstreamPin> downstream = ConnectedDownstream();
  for (FILTER_STATE state : {State_Paused, State_Running}) {
    owner_.SetState(state);
    EXPECT_EQ(pin_->Disconnect(), VFW_E_NOT_STOPPED) << state;
  }
  owner_.SetState(State_Stopped);
  // Disconnect decommits the allocator once and releases both references it held on the downstream
  // object.
  EXPECT_EQ(pin_->Disconnect(), S_OK);
  EXPECT_EQ(SpyAllocator::Decommits(), 1);
  EXPECT_EQ(downstream->references(), 1u);
  EXPECT_EQ(downstream->disconnectCalls(), 0);  // the downstream side is not told
  IPin* connected = nullptr;
  EXPECT_EQ(pin_->ConnectedTo(&connected), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(pin_->Disconnect(), S_FALSE);

  // The allocator went with the connection; the next one gets a new one.
  ComPtr<FakeDownstreamPin> again = ConnectedDownstream();
  EXPECT_EQ(SpyAllocator::Created(), 2);
}

TEST_F(OutputPinTest, ConnectionMediaTypeCopiesTheRecord) {
  AM_MEDIA_TYPE copy;
  // Every byte is set first so the check below proves the whole struct, padding included, was
  // zeroed.
  std::memset(&copy, 0xAB, sizeof copy);
  EXPECT_EQ(pin_->ConnectionMediaType(&copy), VFW_E_NOT_CONNECTED);
  const AM_MEDIA_TYPE zero{};
  EXPECT_EQ(std::memcmp(&copy, &zero, sizeof copy), 0);
  EXPECT_EQ(pin_->ConnectionMediaType(nullptr), E_POINTER);

  struct Case {
    const char* name;
    const AM_MEDIA_TYPE* record;
  };
  const Case cases[] = {
      {"with a format block", &videoType_.type},
      {"without one", &audioType_.type},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The audio identifier with the video record shows the identifier and the record are
    // independent.
    pin_ = OutputPin::Create(&owner_, kAudioPinIdentifier, c.record);
    ComPtr<FakeDownstreamPin> downstream = ConnectedDownstream();
    std::memset(&copy, 0xAB, sizeof copy);
    ASSERT_EQ(pin_->ConnectionMediaType(&copy), S_OK);
    EXPECT_EQ(copy.majortype, c.record->majortype);
    EXPECT_EQ(copy.subtype, c.record->subtype);
    EXPECT_EQ(copy.formattype, c.record->formattype);
    EXPECT_EQ(copy.bTemporalCompression, c.record->bTemporalCompression);
    EXPECT_EQ(copy.pUnk, nullptr);
    EXPECT_EQ(copy.cbFormat, c.record->cbFormat);
    if (c.record->cbFormat == 0) {
      EXPECT_EQ(copy.pbFormat, nullptr);
    } else {
      ASSERT_NE(copy.pbFormat, nullptr);
      // The format block is a fresh task-memory copy, so FreeMediaType below frees the copy and
      // not the owner's record.
      EXPECT_NE(copy.pbFormat, c.record->pbFormat);
      EXPECT_EQ(std::memcmp(copy.pbFormat, c.record->pbFormat, c.record->cbFormat), 0);
    }
    FreeMediaType(copy);
  }
}

TEST_F(OutputPinTest, RefusesWhatAnOutputPinCannotDo) {
  using Call = std::function<HRESULT(OutputPin*)>;
  struct Case {
    const char* name;
    Call call;
    HRESULT expected;
  };
  const AM_MEDIA_TYPE* own = &videoType_.type;
  // QueryAccept answers S_FALSE even for the pin's own type or null, and the calls that only an
  // input pin takes are refused as unexpected.
  const Case cases[] = {
      {"QueryAccept of its own type", [own](OutputPin* p) { return p->QueryAccept(own); }, S_FALSE},
      {"QueryAccept of nothing", [](OutputPin* p) { return p->QueryAccept(nullptr); }, S_FALSE},
      {"ReceiveConnection", [own](OutputPin* p) { return p->ReceiveConnection(p, own); },
       E_UNEXPECTED},
      {"EndOfStream", [](OutputPin* p) { return p->EndOfStream(); }, E_UNEXPECTED},
      {"BeginFlush", [](OutputPin* p) { return p->BeginFlush(); }, E_UNEXPECTED},
      {"EndFlush", [](OutputPin* p) { return p->EndFlush(); }, E_UNEXPECTED},
      {"NewSegment", [](OutputPin* p) { return p->NewSegment(0, 10, 1.0); }, E_UNEXPECTED},
      {"QueryInternalConnections",
       [](OutputPin* p) { return p->QueryInternalConnections(nullptr, nullptr); }, E_NOTIMPL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(pin_.Get()), c.expected) << c.name;
  }
}

TEST_F(OutputPinTest, PushSourceReportsALiveSourceWithoutOffsets) {
  IAMPushSource* push = pin_.Get();
  using Call = std::function<HRESULT(REFERENCE_TIME*, ULONG*)>;
  struct Case {
    const char* name;
    Call call;
    HRESULT expected;
    REFERENCE_TIME time;  // what a getter stores
    ULONG flags;
  };
  // 77 marks what a call left untouched: setters store nothing, getters overwrite only their own
  // output. An offset of 5 is refused differently by the two setters, S_FALSE against E_FAIL.
  const Case cases[] = {
      {"GetLatency", [push](REFERENCE_TIME* t, ULONG*) { return push->GetLatency(t); }, S_OK, 0,
       77},
      {"GetPushSourceFlags",
       [push](REFERENCE_TIME*, ULONG* f) { return push->GetPushSourceFlags(f); }, S_OK, 77,
       AM_PUSHSOURCECAPS_INTERNAL_RM},
      {"SetPushSourceFlags",
       [push](REFERENCE_TIME*, ULONG*) { return push->SetPushSourceFlags(0); }, E_FAIL, 77, 77},
      {"SetStreamOffset 0", [push](REFERENCE_TIME*, ULONG*) { return push->SetStreamOffset(0); },
       S_OK, 77, 77},
      {"SetStreamOffset 5", [push](REFERENCE_TIME*, ULONG*) { return push->SetStreamOffset(5); },
       S_FALSE, 77, 77},
      {"GetStreamOffset", [push](REFERENCE_TIME* t, ULONG*) { return push->GetStreamOffset(t); },
       S_OK, 0, 77},
      {"GetMaxStreamOffset",
       [push](REFERENCE_TIME* t, ULONG*) { return push->GetMaxStreamOffset(t); }, S_OK, 0, 77},
      {"SetMaxStreamOffset 0",
       [push](REFERENCE_TIME*, ULONG*) { return push->SetMaxStreamOffset(0); }, S_OK, 77, 77},
      {"SetMaxStreamOffset 5",
       [push](REFERENCE_TIME*, ULONG*) { return push->SetMaxStreamOffset(5); }, E_FAIL, 77, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    REFERENCE_TIME time = 77;
    ULONG flags = 77;
    EXPECT_EQ(c.call(&time, &flags), c.expected);
    EXPECT_EQ(time, c.time);
    EXPECT_EQ(flags, c.flags);
  }
  EXPECT_EQ(push->GetLatency(nullptr), E_POINTER);
  EXPECT_EQ(push->GetPushSourceFlags(nullptr), E_POINTER);
  EXPECT_EQ(push->GetStreamOffset(nullptr), E_POINTER);
  EXPECT_EQ(push->GetMaxStreamOffset(nullptr), E_POINTER);
}

TEST_F(OutputPinTest, DeliveredSamplesCarryTheMarksOfTheirFlagsAndNoTimes) {
  struct Case {
    uint8_t flags;
    bool syncPoint;
    bool preroll;
    bool discontinuity;
  };
  // Only the high bits decide the marks: 0x52 is 0x40 | 0x10 | 0x02, so it gives sync point and
  // discontinuity but not preroll; the low nibble changes nothing.
  const Case cases[] = {
      {0x01, false, false, false}, {0x11, true, false, false}, {0x21, false, true, false},
      {0x41, false, false, true},  {0x72, true, true, true},   {0x52, true, false, true},
  };
  ComPtr<FakeDownstreamPin> downstream = ConnectedDownstream();
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Sizes 100 to 105 let each received sample be matched to its case by content as well as
    // order.
    Deliver(cases[i].flags, Payload(100 + i, static_cast<uint8_t>(i)));
  }
  ASSERT_TRUE(downstream->WaitForSamples(std::size(cases)));
  const std::vector<FakeDownstreamPin::ReceivedSample> samples = downstream->samples();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "flags " << int{cases[i].flags});
    EXPECT_EQ(samples[i].data, Payload(100 + i, static_cast<uint8_t>(i)));
    EXPECT_EQ(samples[i].syncPoint, cases[i].syncPoint);
    EXPECT_EQ(samples[i].preroll, cases[i].preroll);
    EXPECT_EQ(samples[i].discontinuity, cases[i].discontinuity);
    EXPECT_EQ(samples[i].timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(samples[i].mediaTimeResult, VFW_E_MEDIA_TIME_NOT_SET);
    // The reported size is the buffer's, not the payload's length.
    EXPECT_EQ(samples[i].size, kMaxSampleSize);
  }
}

TEST_F(OutputPinTest, TheLargestSampleIsDeliveredAndALargerOneDropped) {
  ComPtr<FakeDownstreamPin> downstream = ConnectedDownstream();
  Deliver(0x11, Payload(kMaxSampleSize, 1));
  Deliver(0x11, Payload(kMaxSampleSize + 1, 2));
  Deliver(0x11, Payload(3, 3));  // comes right behind the first if the second was dropped
  ASSERT_TRUE(downstream->WaitForSamples(2));
  // The received samples are the first and third payloads, so the second was dropped without
  // holding up the queue.
  const std::vector<FakeDownstreamPin::ReceivedSample> samples = downstream->samples();
  EXPECT_EQ(samples[0].data, Payload(kMaxSampleSize, 1));
  EXPECT_EQ(samples[1].data, Payload(3, 3));
}

TEST_F(OutputPinTest, SamplesQueuedWhileBuffersAreOutComeOutInOrder) {
  // One buffer, kept downstream until the test lets it go: the second and third samples wait
  // in the queue while the delivery thread waits for the buffer.
  ComPtr<FakeDownstreamPin> downstream =
      ConnectedDownstream({.requirements = {1, 4096, 1, 0}, .holdSamples = true});
  // The 4096 request is raised to one buffer of 103257, so all three 50-byte payloads take turns
  // in that single buffer.
  for (uint8_t seed : {1, 2, 3}) Deliver(0x01, Payload(50, seed));
  for (size_t delivered = 1; delivered <= 3; ++delivered) {
    ASSERT_TRUE(downstream->WaitForSamples(delivered));
    // Each release frees the one buffer for the next queued sample.
    downstream->ReleaseHeldSamples();
  }
  const std::vector<FakeDownstreamPin::ReceivedSample> samples = downstream->samples();
  ASSERT_EQ(samples.size(), 3u);
  for (uint8_t seed : {1, 2, 3}) EXPECT_EQ(samples[seed - 1].data, Payload(50, seed));
  EXPECT_EQ(samples[0].address, samples[2].address);  // the one buffer, each time
}

TEST_F(OutputPinTest, EndDeliveryDropsTheQueueAndTheNextSampleStartsAFreshThread) {
  ComPtr<FakeDownstreamPin> downstream = ConnectedDownstream();
  Deliver(0x01, Payload(10, 0));
  ASSERT_TRUE(downstream->WaitForSamples(1));
  // Without buffers the delivery thread holds on to the first queued sample and the rest wait
  // behind it, as they would while a paused renderer holds every buffer.
  ComPtr<IMemAllocator> allocator = SpyAllocator::Last();
  // Decommitting makes GetBuffer fail, so the thread's retry loop keeps the next sample waiting.
  ASSERT_EQ(allocator->Decommit(), S_OK);
  for (uint8_t seed : {1, 2, 3}) Deliver(0x01, Payload(10, seed));
  // Returns only once the thread has seen running_ cleared between retries; the three queued
  // samples are dropped with it.
  pin_->EndDelivery();
  ASSERT_EQ(allocator->Commit(), S_OK);
  Deliver(0x01, Payload(10, 4));
  // The second received sample is seed 4, so none of seeds 1 to 3 survived EndDelivery.
  ASSERT_TRUE(downstream->WaitForSamples(2));
  const std::vector<FakeDownstreamPin::ReceivedSample> samples = downstream->samples();
  EXPECT_EQ(samples[1].data, Payload(10, 4));
}

TEST_F(OutputPinTest, EndingWithoutAThreadOrDestroyingWithOneLosesNothing) {
  pin_->EndDelivery();  // no thread yet: nothing to end
  pin_->Deliver(0x01, nullptr);
  // Unconnected, the thread finds no allocator and keeps the samples; the pin's destruction
  // ends it and frees them (the sanitizer build reports a leak or a hang otherwise).
  for (uint8_t seed : {1, 2, 3}) Deliver(0x01, Payload(1000, seed));
  pin_.Reset();
  // Only the fixture's first reference ever existed, so destruction neither takes nor leaves any
  // reference on the owner.
  EXPECT_EQ(owner_.references(), 0);
}

}  // namespace
}  // namespace velmora::client
