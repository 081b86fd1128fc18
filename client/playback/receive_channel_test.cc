#include "client/playback/receive_channel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "client/engine/testing/sample_chunks.h"
#include "client/playback/testing/fake_downstream_pin.h"
#include "client/playback/testing/stream_media_type.h"
#include "platform/com/class_registry.h"
#include "platform/media/enum_media_types.h"
#include "platform/media/enum_pins.h"
#include "platform/media/filter_graph.h"
#include "platform/media/media_guids.h"
#include "platform/media/memory_allocator.h"
#include "platform/media/persist.h"
#include "platform/media/reference_clock.h"
#include "platform/net/socket_address.h"
#include "platform/net/socket_factory.h"
#include "platform/net/testing/loopback.h"
#include "platform/os/testing/manual_clock.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "platform/ui/window_registry.h"
#include "protocol/commands.h"
#include "protocol/media_types_reply.h"
#include "protocol/route_datagram.h"
#include "protocol/sample_chunk.h"
#include "protocol/wire_format.h"

namespace velmora::client {
namespace {

using net::SocketAddress;
using net::UdpSocket;
using testing::AudioIndex;
using testing::TaggedContent;
using testing::TagOf;
using testing::VideoIndex;

using Bytes = std::vector<uint8_t>;

constexpr std::chrono::milliseconds kPatience(30000);  // only stops a broken test from hanging

const Bytes kMediaTypesRequest(protocol::MediaTypesRequestDatagram.begin(),
                               protocol::MediaTypesRequestDatagram.end());
const Bytes kJoinRequest(protocol::JoinRequestDatagram.begin(),
                         protocol::JoinRequestDatagram.end());
const Bytes kLeaveNotice(protocol::LeaveNoticeDatagram.begin(),
                         protocol::LeaveNoticeDatagram.end());

const std::u16string kVideoName = u"Velmora Client OutPinV";
const std::u16string kAudioName = u"Velmora Client OutPinA";

Bytes MediaTypesReply(const AM_MEDIA_TYPE& video, const AM_MEDIA_TYPE& audio) {
  Bytes reply(protocol::DatagramMax);
  const size_t length = protocol::BuildMediaTypesReply(video, audio, reply);
  EXPECT_NE(length, 0u);
  reply.resize(length);
  return reply;
}

Bytes RouteDatagram(std::span<const uint8_t> content) {
  Bytes datagram(protocol::DatagramMax);
  const size_t length = protocol::BuildRouteDatagram({}, content, datagram);
  EXPECT_NE(length, 0u);
  datagram.resize(length);
  return datagram;
}

// The reference count of `object`, read by taking and dropping one reference.
ULONG CountOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// --- What the channel's socket sent -------------------------------------------------------

// Every datagram the channel sent, in the order of the calls. The far end alone cannot tell
// "never sent" from "not arrived yet", and a test must know that a LeaveNotice was not sent.
struct Sent {
  SocketAddress to;
  Bytes bytes;
};

class SendLog {
 public:
  void Add(const SocketAddress& to, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard lock(mutex_);
    sends_.push_back({to, Bytes(bytes, bytes + length)});
  }
  std::vector<Sent> sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sends_;  // guarded by mutex_
};

// A system socket that notes each send in a log shared with the factory, which outlives it.
class LoggingSocket final : public UdpSocket {
 public:
  LoggingSocket(std::unique_ptr<UdpSocket> inner, std::shared_ptr<SendLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}

  bool Bind(const SocketAddress& local) override { return inner_->Bind(local); }
  int SendTo(const void* data, size_t length, const SocketAddress& to) override {
    log_->Add(to, data, length);
    return inner_->SendTo(data, length, to);
  }
  int ReceiveFrom(void* buffer, size_t capacity, SocketAddress* from) override {
    return inner_->ReceiveFrom(buffer, capacity, from);
  }
  bool WaitReadable(uint32_t timeoutMs) override { return inner_->WaitReadable(timeoutMs); }
  std::optional<SocketAddress> LocalAddress() override { return inner_->LocalAddress(); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<UdpSocket> inner_;
  std::shared_ptr<SendLog> log_;
};

class LoggingSocketFactory final : public net::SocketFactory {
 public:
  std::unique_ptr<UdpSocket> CreateUdpSocket() override {
    std::unique_ptr<UdpSocket> inner = net::OpenSystemUdpSocket();
    if (!inner) return nullptr;
    return std::make_unique<LoggingSocket>(std::move(inner), log_);
  }
  std::vector<Sent> sends() const { return log_->sends(); }

 private:
  std::shared_ptr<SendLog> log_ = std::make_shared<SendLog>();
};

// --- A server on 127.0.0.1 ----------------------------------------------------------------

// Where an answer to the MediaTypesRequest comes from: the server's socket, another port of
// the same address, or another address (127.0.0.2) on the server's own port, as a server bound
// to every address may answer.
enum class From { kServer, kOtherPort, kOtherAddress };

struct Answer {
  From from;
  Bytes bytes;
};

// Answers each MediaTypesRequest with the answers set (none by default), in their order, from
// a thread: the channel's construction waits for the reply. Records every datagram that comes
// to the server's socket.
//
// Thread safety: the serving thread receives and answers; the test's thread sets answers,
// reads and waits on the record, and sends to the channel. mutex_ guards the record and the
// answers.
class FakeServer {
 public:
  FakeServer()
      : socket_(net::testing::BoundLoopbackSocket()),
        otherPort_(net::testing::BoundLoopbackSocket()),
        otherAddress_(net::OpenSystemUdpSocket()) {
    if (socket_) address_ = socket_->LocalAddress().value_or(SocketAddress{});
    if (otherAddress_ && !otherAddress_->Bind({net::InetAddr("127.0.0.2"), address_.port})) {
      otherAddress_.reset();
    }
    if (socket_) thread_ = std::thread([this] { Serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  bool ok() const { return socket_ && otherPort_ && otherAddress_ && address_.port != 0; }
  const SocketAddress& address() const { return address_; }
  uint16_t hostPort() const { return ntohs(address_.port); }
  SocketAddress AddressOf(From from) { return SocketFor(from).LocalAddress().value_or(address_); }

  void SetAnswers(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
  }

  // Where the MediaTypesRequest came from: the channel's socket.
  SocketAddress client() {
    EXPECT_TRUE(WaitFor(kMediaTypesRequest));
    std::lock_guard lock(mutex_);
    return client_;
  }
  void SendToClient(From from, std::span<const uint8_t> bytes) {
    SocketFor(from).SendTo(bytes.data(), bytes.size(), client());
  }

  // Waits until `count` datagrams equal to `bytes` have come; false if that takes longer than
  // any working channel needs.
  bool WaitFor(const Bytes& bytes, int count = 1) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kPatience, [&] { return CountLocked(bytes) >= count; });
  }
  int Count(const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    return CountLocked(bytes);
  }

 private:
  void Serve() {
    Bytes buffer(65536);
    while (!stop_) {
      // The short wait only lets the destructor end the thread.
      if (!socket_->WaitReadable(50)) continue;
      SocketAddress from;
      const int length = socket_->ReceiveFrom(buffer.data(), buffer.size(), &from);
      if (length < 0) continue;
      Bytes bytes(buffer.begin(), buffer.begin() + length);
      std::vector<Answer> answers;
      {
        std::lock_guard lock(mutex_);
        if (bytes == kMediaTypesRequest) {
          client_ = from;
          answers = answers_;
        }
        received_.push_back(std::move(bytes));
      }
      for (const Answer& answer : answers) {
        SocketFor(answer.from).SendTo(answer.bytes.data(), answer.bytes.size(), from);
      }
      arrived_.notify_all();
    }
  }

  UdpSocket& SocketFor(From from) {
    switch (from) {
      case From::kOtherPort:
        return *otherPort_;
      case From::kOtherAddress:
        return *otherAddress_;
      case From::kServer:
        break;
    }
    return *socket_;
  }

  int CountLocked(const Bytes& bytes) const {
    return static_cast<int>(std::count(received_.begin(), received_.end(), bytes));
  }

  std::unique_ptr<UdpSocket> socket_;
  std::unique_ptr<UdpSocket> otherPort_;
  std::unique_ptr<UdpSocket> otherAddress_;
  SocketAddress address_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;  // notified after each datagram is recorded and answered
  std::vector<Answer> answers_;      // guarded by mutex_
  std::vector<Bytes> received_;      // guarded by mutex_
  SocketAddress client_;             // guarded by mutex_
  std::thread thread_;               // last: joined before anything it uses goes
};

// --- Objects the filter is handed ---------------------------------------------------------

// A reference clock that only counts its references; it never tells the time.
class CountingClock final : public IReferenceClock {
 public:
  int references() const { return references_; }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IReferenceClock) {
      AddRef();
      *object = static_cast<IReferenceClock*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG Release() override { return static_cast<ULONG>(--references_); }
  HRESULT GetTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  HRESULT Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

 private:
  std::atomic<int> references_{0};
};

// A filter graph that only counts its references (a filter must take none of its own).
class CountingGraph final : public IFilterGraph {
 public:
  int references() const { return references_; }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IFilterGraph) {
      AddRef();
      *object = static_cast<IFilterGraph*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG Release() override { return static_cast<ULONG>(--references_); }
  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }

 private:
  std::atomic<int> references_{0};
};

// A top-level window of the registry that records the messages posted to it.
class RecordingWindow final : public ui::MessageReceiver {
 public:
  struct Message {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    friend bool operator==(const Message&, const Message&) = default;
  };

  RecordingWindow(const char* className, const char* title)
      : handle_(ui::RegisterWindow(className, title, this)) {}
  ~RecordingWindow() override { ui::UnregisterWindow(handle_); }
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({message, wParam, lParam});
  }
  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  const ui::WindowHandle handle_;
  mutable std::mutex mutex_;
  std::vector<Message> messages_;  // guarded by mutex_
};

// --- Fixture ------------------------------------------------------------------------------

class ReceiveChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(RegisterMemoryAllocator(), S_OK); }

  void SetUp() override { ASSERT_TRUE(server_.ok()); }

  // A channel of the fake server, which answers as told.
  ComPtr<ReceiveChannel> Create(std::vector<Answer> answers, const ReceiveServices& extra = {}) {
    server_.SetAnswers(std::move(answers));
    ReceiveServices services = extra;
    services.sockets = &sockets_;
    return ReceiveChannel::Create(net::InetAddr("127.0.0.1"), server_.hostPort(), services);
  }
  // A started channel with both pins.
  ComPtr<ReceiveChannel> Started(const ReceiveServices& extra = {}) {
    ComPtr<ReceiveChannel> channel =
        Create({{From::kServer, MediaTypesReply(video_.type, audio_.type)}}, extra);
    EXPECT_TRUE(channel && channel->started());
    return channel;
  }

  // The sample table files in the test's temporary directory.
  std::vector<std::string> TableFiles() const {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmpdir_.path(), error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("VLM") && name.ends_with(".tmp")) files.push_back(name);
    }
    return files;
  }

  // How often the channel sent `bytes` to the server.
  int SentToServer(const Bytes& bytes) const {
    int count = 0;
    for (const Sent& sent : sockets_.sends()) {
      if (sent.to == server_.address() && sent.bytes == bytes) ++count;
    }
    return count;
  }

  os::testing::ScopedTmpdir tmpdir_;  // first: the table files go here
  LoggingSocketFactory sockets_;
  FakeServer server_;
  StreamMediaType video_{MEDIATYPE_Video, 88};
  StreamMediaType audio_{MEDIATYPE_Audio, 18};
};

// --- Construction and destruction ---------------------------------------------------------

TEST_F(ReceiveChannelTest, StartsOnlyWithAReplyFromTheServersPortThatAnnouncesAStream) {
  const AM_MEDIA_TYPE none = {};
  const Bytes both = MediaTypesReply(video_.type, audio_.type);
  const Bytes audioOnly = MediaTypesReply(none, audio_.type);
  const Bytes videoOnly = MediaTypesReply(video_.type, none);
  const Bytes neither = MediaTypesReply(none, none);
  // Each type in the other's place: a pin needs its own major type in its own record.
  const Bytes swapped = MediaTypesReply(audio_.type, video_.type);
  const Bytes videoTwice = MediaTypesReply(video_.type, video_.type);
  const Bytes cut(both.begin(), both.end() - 1);  // one byte short of the audio format block

  struct Case {
    const char* name;
    std::vector<Answer> answers;
    bool started;
    bool video;
    bool audio;
    From routeSource;  // where RouteDatagrams are then taken from, when started
  };
  const Case cases[] = {
      {"no reply within the second", {}, false, false, false, From::kServer},
      {"neither stream", {{From::kServer, neither}}, false, false, false, From::kServer},
      {"types swapped", {{From::kServer, swapped}}, false, false, false, From::kServer},
      {"reply too short", {{From::kServer, cut}}, false, false, false, From::kServer},
      {"audio only", {{From::kServer, audioOnly}}, true, false, true, From::kServer},
      {"video only", {{From::kServer, videoOnly}}, true, true, false, From::kServer},
      {"video type twice", {{From::kServer, videoTwice}}, true, true, false, From::kServer},
      {"both", {{From::kServer, both}}, true, true, true, From::kServer},
      {"another port first",
       {{From::kOtherPort, both}, {From::kServer, audioOnly}},
       true,
       false,
       true,
       From::kServer},
      {"another port only", {{From::kOtherPort, both}}, false, false, false, From::kServer},
      {"another address, the server's port",
       {{From::kOtherAddress, both}},
       true,
       true,
       true,
       From::kOtherAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t sendsBefore = sockets_.sends().size();
    ComPtr<ReceiveChannel> channel = Create(c.answers);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->started(), c.started);
    EXPECT_EQ(channel->videoPin() != nullptr, c.video);
    EXPECT_EQ(channel->audioPin() != nullptr, c.audio);
    if (c.started) {
      EXPECT_EQ(channel->routeSource(), server_.AddressOf(c.routeSource));
    }
    EXPECT_EQ(TableFiles().size(), 1u);

    // The pins come out video first, then S_FALSE with nothing fetched.
    std::vector<IPin*> expected;
    if (c.video) expected.push_back(channel->videoPin());
    if (c.audio) expected.push_back(channel->audioPin());
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(channel->EnumPins(pins.Put()), S_OK);
    for (IPin* want : expected) {
      IPin* pin = nullptr;
      ULONG fetched = 0;
      ASSERT_EQ(pins->Next(1, &pin, &fetched), S_OK);
      EXPECT_EQ(fetched, 1u);
      EXPECT_EQ(pin, want);
      PIN_INFO info{};
      ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
      EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(channel.Get()));
      info.pFilter->Release();
      pin->Release();
    }
    IPin* last = nullptr;
    ULONG fetched = 7;
    EXPECT_EQ(pins->Next(1, &last, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    pins.Reset();

    // FindPin finds exactly the pins there are.
    for (const auto& [name, present] :
         {std::pair{kVideoName, c.video}, std::pair{kAudioName, c.audio}}) {
      IPin* pin = reinterpret_cast<IPin*>(&fetched);  // must be overwritten
      EXPECT_EQ(channel->FindPin(name.c_str(), &pin), present ? S_OK : VFW_E_NOT_FOUND);
      EXPECT_EQ(pin != nullptr, present);
      if (pin != nullptr) pin->Release();
    }

    // Each pin offers its own stream's type as the server sent it.
    for (const auto& [pin, sent] : {std::pair{channel->videoPin(), &video_.type},
                                    std::pair{channel->audioPin(), &audio_.type}}) {
      if (pin == nullptr) continue;
      ComPtr<IEnumMediaTypes> types;
      ASSERT_EQ(pin->EnumMediaTypes(types.Put()), S_OK);
      AM_MEDIA_TYPE* type = nullptr;
      ASSERT_EQ(types->Next(1, &type, nullptr), S_OK);
      EXPECT_EQ(type->majortype, sent->majortype);
      EXPECT_EQ(type->subtype, sent->subtype);
      ASSERT_EQ(type->cbFormat, sent->cbFormat);
      EXPECT_TRUE(std::equal(type->pbFormat, type->pbFormat + type->cbFormat, sent->pbFormat));
      DeleteMediaType(type);
    }

    // Destruction: only a channel whose thread ran has joined, so only it leaves, once.
    EXPECT_EQ(channel.Detach()->Release(), 0u);
    EXPECT_TRUE(TableFiles().empty());
    const std::vector<Sent> sends = sockets_.sends();
    ASSERT_GT(sends.size(), sendsBefore);
    EXPECT_EQ(sends[sendsBefore].bytes, kMediaTypesRequest);
    EXPECT_EQ(sends[sendsBefore].to, server_.address());
    const std::vector<Sent> mine(sends.begin() + static_cast<ptrdiff_t>(sendsBefore), sends.end());
    const auto leaves = std::count_if(mine.begin(), mine.end(),
                                      [](const Sent& sent) { return sent.bytes == kLeaveNotice; });
    if (c.started) {
      EXPECT_EQ(leaves, 1);
      EXPECT_EQ(mine.back().bytes, kLeaveNotice);
      EXPECT_EQ(mine.back().to, server_.address());
      EXPECT_GE(std::count_if(mine.begin(), mine.end(),
                              [](const Sent& sent) { return sent.bytes == kJoinRequest; }),
                1);
    } else {
      EXPECT_EQ(mine.size(), 1u) << "a channel that never started sends nothing more";
    }
  }
  // The started ones' notices arrive.
  const auto started =
      std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.started; });
  EXPECT_TRUE(server_.WaitFor(kLeaveNotice, static_cast<int>(started)));
}

TEST_F(ReceiveChannelTest, TakesRoutesOnlyFromWhereTheReplyCameFrom) {
  ComPtr<ReceiveChannel> channel = Create({{From::kOtherPort, MediaTypesReply(video_.type, {})},
                                           {From::kServer, MediaTypesReply(video_.type, {})}});
  ASSERT_TRUE(channel && channel->started());
  const Bytes stranger = testing::WholeSample(VideoIndex(1), 100, 50);
  const Bytes server = testing::WholeSample(VideoIndex(2), 200, 50);
  server_.SendToClient(From::kOtherPort, RouteDatagram(stranger));
  server_.SendToClient(From::kServer, RouteDatagram(server));
  const Bytes serverAck(server.begin(), server.begin() + protocol::SlotAckSize);
  ASSERT_TRUE(server_.WaitFor(serverAck));
  // Sent first to the same socket, the stranger's datagram was handled before the server's (were
  // they ever swapped, this could only miss a fault, not report one): it went unanswered.
  const Bytes strangerAck(stranger.begin(), stranger.begin() + protocol::SlotAckSize);
  for (const Sent& sent : sockets_.sends()) EXPECT_NE(sent.bytes, strangerAck);
  EXPECT_EQ(channel->stats().routeDatagrams.load(), 1u);
}

// --- The filter face ----------------------------------------------------------------------

TEST_F(ReceiveChannelTest, AnswersItsFilterInterfacesWithAReference) {
  ComPtr<ReceiveChannel> channel = Started();
  ASSERT_TRUE(channel);
  IBaseFilter* filter = channel.Get();
  for (const IID& iid : {IID_IUnknown, IID_IBaseFilter, IID_IMediaFilter, IID_IPersist}) {
    SCOPED_TRACE(::testing::Message() << iid);
    void* face = nullptr;
    ASSERT_EQ(channel->QueryInterface(iid, &face), S_OK);
    EXPECT_EQ(face, static_cast<void*>(filter));
    EXPECT_EQ(CountOf(filter), 2u);
    static_cast<IUnknown*>(face)->Release();
  }
  for (const IID& iid : {IID_IPin, IID_IEnumPins, IID_IFilterGraph, IID_IReferenceClock}) {
    SCOPED_TRACE(::testing::Message() << iid);
    void* face = &face;
    EXPECT_EQ(channel->QueryInterface(iid, &face), E_NOINTERFACE);
    EXPECT_EQ(face, nullptr);
  }
  EXPECT_EQ(CountOf(filter), 1u);

  CLSID classId{};
  EXPECT_EQ(channel->GetClassID(&classId), E_FAIL);
  LPWSTR vendor = nullptr;
  EXPECT_EQ(channel->QueryVendorInfo(&vendor), E_NOTIMPL);

  // Null outputs are refused before anything else happens.
  EXPECT_EQ(channel->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
  EXPECT_EQ(channel->GetClassID(nullptr), E_POINTER);
  EXPECT_EQ(channel->GetState(0, nullptr), E_POINTER);
  EXPECT_EQ(channel->GetSyncSource(nullptr), E_POINTER);
  EXPECT_EQ(channel->EnumPins(nullptr), E_POINTER);
  EXPECT_EQ(channel->QueryFilterInfo(nullptr), E_POINTER);
  EXPECT_EQ(channel->QueryVendorInfo(nullptr), E_POINTER);
  IPin* pin = nullptr;
  EXPECT_EQ(channel->FindPin(nullptr, &pin), E_POINTER);
  EXPECT_EQ(channel->FindPin(kVideoName.c_str(), nullptr), E_POINTER);
  EXPECT_EQ(CountOf(filter), 1u);
}

TEST_F(ReceiveChannelTest, ReportsItsStateAsALiveSource) {
  ComPtr<ReceiveChannel> channel = Started();
  ASSERT_TRUE(channel);
  FILTER_STATE state = State_Running;
  EXPECT_EQ(channel->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  struct Step {
    HRESULT (*change)(ReceiveChannel&);
    FILTER_STATE state;
    HRESULT result;
  };
  const Step steps[] = {
      {[](ReceiveChannel& c) { return c.Pause(); }, State_Paused, VFW_S_CANT_CUE},
      {[](ReceiveChannel& c) { return c.Run(12345); }, State_Running, S_OK},
      {[](ReceiveChannel& c) { return c.Pause(); }, State_Paused, VFW_S_CANT_CUE},
      {[](ReceiveChannel& c) { return c.Stop(); }, State_Stopped, S_OK},
      {[](ReceiveChannel& c) { return c.Run(0); }, State_Running, S_OK},
      {[](ReceiveChannel& c) { return c.Stop(); }, State_Stopped, S_OK},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(step.change(*channel), S_OK);
    for (DWORD timeout : {DWORD{0}, INFINITE}) {
      state = static_cast<FILTER_STATE>(-1);
      EXPECT_EQ(channel->GetState(timeout, &state), step.result);
      EXPECT_EQ(state, step.state);
    }
  }
}

TEST_F(ReceiveChannelTest, HoldsOneReferenceOnItsSyncSource) {
  CountingClock first;
  CountingClock second;
  {
    ComPtr<ReceiveChannel> channel = Started();
    ASSERT_TRUE(channel);
    IReferenceClock* clock = &first;
    EXPECT_EQ(channel->GetSyncSource(&clock), S_OK);
    EXPECT_EQ(clock, nullptr);

    EXPECT_EQ(channel->SetSyncSource(&first), S_OK);
    EXPECT_EQ(first.references(), 1);
    EXPECT_EQ(channel->GetSyncSource(&clock), S_OK);
    EXPECT_EQ(clock, &first);
    EXPECT_EQ(first.references(), 2);  // one for the caller
    clock->Release();

    EXPECT_EQ(channel->SetSyncSource(&second), S_OK);
    EXPECT_EQ(first.references(), 0);
    EXPECT_EQ(second.references(), 1);
    EXPECT_EQ(channel->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(second.references(), 0);
    EXPECT_EQ(channel->GetSyncSource(&clock), S_OK);
    EXPECT_EQ(clock, nullptr);

    EXPECT_EQ(channel->SetSyncSource(&first), S_OK);
    EXPECT_EQ(channel->SetSyncSource(&first), S_OK);  // the same clock again: still one
    EXPECT_EQ(first.references(), 1);
  }
  EXPECT_EQ(first.references(), 0);  // destruction lets go of the clock
  EXPECT_EQ(second.references(), 0);
}

TEST_F(ReceiveChannelTest, FindPinTakesTheExactNamesOnly) {
  ComPtr<ReceiveChannel> channel = Started();
  ASSERT_TRUE(channel);
  struct Case {
    std::u16string id;
    IPin* expected;
  };
  const Case cases[] = {
      {kVideoName, channel->videoPin()},
      {kAudioName, channel->audioPin()},
      {u"velmora client outpinv", nullptr},
      {u"Velmora Client OutPinv", nullptr},
      {u"VELMORA CLIENT OUTPINA", nullptr},
      {u"Velmora Client OutPin", nullptr},
      {u"Velmora Client OutPinV ", nullptr},
      {u" Velmora Client OutPinA", nullptr},
      {u"Velmora Client", nullptr},
      {u"", nullptr},
      {kVideoName + std::u16string(200, u'V'), nullptr},
      {u"Velmora Client OutPin\xD800", nullptr},  // unconvertible: a blank, no match
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id.begin(), c.id.end()));
    IPin* pin = reinterpret_cast<IPin*>(&pin);
    EXPECT_EQ(channel->FindPin(c.id.c_str(), &pin), c.expected ? S_OK : VFW_E_NOT_FOUND);
    EXPECT_EQ(pin, c.expected);
    if (pin == nullptr) continue;
    EXPECT_EQ(CountOf(channel.Get()), 2u);  // the pin's outside reference holds the filter
    pin->Release();
    EXPECT_EQ(CountOf(channel.Get()), 1u);
  }
}

TEST_F(ReceiveChannelTest, KeepsItsGraphWithoutAReferenceAndItsNameCut) {
  CountingGraph graph;
  const std::u16string alphabet = u"abcdefghijklmnopqrstuvwxyz";
  std::u16string long200;
  while (long200.size() < 200) long200 += alphabet;
  long200.resize(200);
  {
    ComPtr<ReceiveChannel> channel = Started();
    ASSERT_TRUE(channel);
    FILTER_INFO info{};
    info.pGraph = &graph;
    ASSERT_EQ(channel->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"Velmora Client");
    EXPECT_EQ(info.pGraph, nullptr);

    struct Case {
      IFilterGraph* graph;
      std::optional<std::u16string> name;  // none: a null name
      std::u16string stored;
    };
    const Case cases[] = {
        {&graph, u"Playback", u"Playback"},
        {&graph, std::u16string(127, u'x'), std::u16string(127, u'x')},
        {&graph, std::u16string(128, u'y'), std::u16string(127, u'y')},
        {&graph, long200, long200.substr(0, 127)},
        {nullptr, std::nullopt, long200.substr(0, 127)},  // leaving keeps the name
        {&graph, u"", u""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name ? std::to_string(c.name->size()) + " units" : "no name");
      ASSERT_EQ(channel->JoinFilterGraph(c.graph, c.name ? c.name->c_str() : nullptr), S_OK);
      EXPECT_EQ(graph.references(), 0);
      info = {};
      ASSERT_EQ(channel->QueryFilterInfo(&info), S_OK);
      EXPECT_EQ(std::u16string(info.achName), c.stored);
      EXPECT_EQ(info.achName[kMaxFilterName - 1], 0);
      EXPECT_EQ(info.pGraph, c.graph);
      if (c.graph != nullptr) {
        EXPECT_EQ(graph.references(), 1);  // the caller's
        info.pGraph->Release();
      }
    }
  }
  EXPECT_EQ(graph.references(), 0);  // nor is one released at destruction
}

// --- References ---------------------------------------------------------------------------

TEST_F(ReceiveChannelTest, OutsideReferencesOnItsPinsKeepTheFilterAlive) {
  struct Case {
    const char* name;
    // Takes something that holds pins, and the number of filter references it adds.
    IUnknown* (*take)(ReceiveChannel&);
    ULONG added;
  };
  const Case cases[] = {
      {"a pin from FindPin",
       [](ReceiveChannel& c) -> IUnknown* {
         IPin* pin = nullptr;
         EXPECT_EQ(c.FindPin(kAudioName.c_str(), &pin), S_OK);
         return pin;
       },
       1},
      {"the pin's push source face",
       [](ReceiveChannel& c) -> IUnknown* {
         void* push = nullptr;
         EXPECT_EQ(c.videoPin()->QueryInterface(IID_IAMPushSource, &push), S_OK);
         return static_cast<IAMPushSource*>(push);
       },
       1},
      {"a pin enumerator",
       [](ReceiveChannel& c) -> IUnknown* {
         IEnumPins* pins = nullptr;
         EXPECT_EQ(c.EnumPins(&pins), S_OK);
         return pins;
       },
       2},
      {"a clone of a pin enumerator",
       [](ReceiveChannel& c) -> IUnknown* {
         ComPtr<IEnumPins> pins;
         EXPECT_EQ(c.EnumPins(pins.Put()), S_OK);
         IEnumPins* clone = nullptr;
         EXPECT_EQ(pins->Clone(&clone), S_OK);
         return clone;
       },
       2},
      {"a media type enumerator",
       [](ReceiveChannel& c) -> IUnknown* {
         IEnumMediaTypes* types = nullptr;
         EXPECT_EQ(c.videoPin()->EnumMediaTypes(&types), S_OK);
         return types;
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int leavesBefore = SentToServer(kLeaveNotice);
    ComPtr<ReceiveChannel> channel = Started();
    ASSERT_TRUE(channel);
    IUnknown* holder = c.take(*channel);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(CountOf(channel.Get()), 1 + c.added);

    channel.Reset();  // the creator lets go; the holder keeps the filter
    EXPECT_EQ(TableFiles().size(), 1u);
    EXPECT_EQ(SentToServer(kLeaveNotice), leavesBefore);

    holder->Release();  // the last reference: the filter goes
    EXPECT_TRUE(TableFiles().empty());
    EXPECT_EQ(SentToServer(kLeaveNotice), leavesBefore + 1);
  }
}

TEST_F(ReceiveChannelTest, PinsHandedOutByAnEnumeratorOutliveIt) {
  ComPtr<ReceiveChannel> channel = Started();
  ASSERT_TRUE(channel);
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(channel->EnumPins(pins.Put()), S_OK);
  IPin* both[2] = {};
  ULONG fetched = 0;
  ASSERT_EQ(pins->Next(2, both, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(CountOf(channel.Get()), 5u);  // ours, two for the enumerator, one per pin handed out
  pins.Reset();
  channel.Reset();
  both[0]->Release();
  EXPECT_EQ(TableFiles().size(), 1u);
  // The audio pin still works, and knows its filter.
  PIN_INFO info{};
  ASSERT_EQ(both[1]->QueryPinInfo(&info), S_OK);
  ASSERT_NE(info.pFilter, nullptr);
  FILTER_INFO filterInfo{};
  EXPECT_EQ(info.pFilter->QueryFilterInfo(&filterInfo), S_OK);
  EXPECT_EQ(std::u16string(filterInfo.achName), u"Velmora Client");
  info.pFilter->Release();
  EXPECT_EQ(SentToServer(kLeaveNotice), 0);
  both[1]->Release();
  EXPECT_TRUE(TableFiles().empty());
  EXPECT_EQ(SentToServer(kLeaveNotice), 1);
  EXPECT_TRUE(server_.WaitFor(kLeaveNotice));
}

// --- Playing ------------------------------------------------------------------------------

// The platform's memory allocators, made for the pins and kept here, so that a test can take
// their buffers away as a paused renderer that holds every buffer would.
class KeptAllocators {
 public:
  static HRESULT Create(const IID& iid, void** object) {
    ComPtr<IMemAllocator> allocator;
    const HRESULT result = CreateMemoryAllocator(IID_IMemAllocator, allocator.PutVoid());
    if (FAILED(result)) {
      *object = nullptr;
      return result;
    }
    {
      std::lock_guard lock(mutex_);
      made_.push_back(allocator);
    }
    return allocator->QueryInterface(iid, object);
  }
  static std::vector<ComPtr<IMemAllocator>> made() {
    std::lock_guard lock(mutex_);
    return made_;
  }
  static void Forget() {
    std::vector<ComPtr<IMemAllocator>> made;
    std::lock_guard lock(mutex_);
    made.swap(made_);
  }

 private:
  static inline std::mutex mutex_;
  static inline std::vector<ComPtr<IMemAllocator>> made_;  // guarded by mutex_
};

// A sample as the server sends it: StartTickCount is the stream's first tick plus `offsetMs`.
// Its content is TaggedContent, so a delivered sample tells which one it was.
struct TestSample {
  uint32_t typeAndIndex;
  uint8_t flags;
  uint32_t offsetMs;
  size_t length;
};

// The name a failure message gives a sample, "V3" or "A2".
std::string NameOf(uint32_t typeAndIndex) {
  return (protocol::IsAudioIndex(typeAndIndex) ? "A" : "V") +
         std::to_string(protocol::SampleNumberOf(typeAndIndex));
}

// What the sample buffer handed on, as the observer saw it: "V3 delivered" or "V3 dropped".
class HandOnLog {
 public:
  HandOnObserver Observer() {
    return [this](uint8_t, uint32_t, uint32_t typeAndIndex, const uint8_t*, bool delivered) {
      {
        std::lock_guard lock(mutex_);
        handOns_.push_back(NameOf(typeAndIndex) + (delivered ? " delivered" : " dropped"));
      }
      handed_.notify_all();
    };
  }
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return handed_.wait_for(lock, kPatience, [&] { return handOns_.size() >= count; });
  }
  std::vector<std::string> handOns() const {
    std::lock_guard lock(mutex_);
    return handOns_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable handed_;
  std::vector<std::string> handOns_;  // guarded by mutex_
};

class ReceiveChannelPlayingTest : public ReceiveChannelTest {
 protected:
  static constexpr uint32_t kFirstTick = 70000;  // the server's clock, unrelated to ours

  void SetUp() override {
    ReceiveChannelTest::SetUp();
    ASSERT_EQ(RegisterClassFactory(CLSID_MemoryAllocator, &KeptAllocators::Create), S_OK);
  }
  void TearDown() override {
    KeptAllocators::Forget();
    RegisterMemoryAllocator();
  }

  ReceiveServices Services() { return {&clock_, nullptr, handOns_.Observer()}; }

  // Sends each sample's chunks, one RouteDatagram each, and waits until the channel has
  // acknowledged them all and then made a whole pass, storing them and releasing what is due.
  void Feed(std::initializer_list<TestSample> samples) {
    for (const TestSample& sample : samples) {
      samples_[sample.typeAndIndex] = sample;
      const Bytes content = TaggedContent(sample.typeAndIndex, sample.length);
      for (size_t offset = 0; offset < content.size(); offset += protocol::ChunkPayloadMax) {
        protocol::SampleChunk header;
        header.ChunkNumber = static_cast<uint8_t>(offset / protocol::ChunkPayloadMax + 1);
        header.TypeAndFlags = sample.flags;
        header.TypeAndIndex = sample.typeAndIndex;
        header.StartTickCount = kFirstTick + sample.offsetMs;
        header.RemainingLength = static_cast<uint32_t>(content.size() - offset);
        const size_t payload = std::min(content.size() - offset, protocol::ChunkPayloadMax);
        const Bytes chunk =
            testing::ChunkBytes(header, std::span<const uint8_t>(content).subspan(offset, payload));
        server_.SendToClient(From::kServer, RouteDatagram(chunk));
        ASSERT_TRUE(server_.WaitFor(Bytes(chunk.begin(), chunk.begin() + protocol::SlotAckSize)));
      }
    }
    WaitForPass();
  }

  // Moves our clock on and waits for a pass that read the new time.
  void Advance(uint32_t ms) {
    clock_.Advance(ms);
    WaitForPass();
  }

  // Returns once the receive thread has run a whole pass that began after the call.
  void WaitForPass() {
    const uint64_t sleeps = clock_.Sleeps();
    ASSERT_TRUE(clock_.WaitForSleeps(sleeps + 2, kPatience));
  }

  // Checks what a downstream pin received: the samples named, in that order, with their
  // bytes and marks.
  void ExpectReceived(FakeDownstreamPin& downstream, const std::vector<std::string>& names) {
    std::vector<std::string> got;
    for (const FakeDownstreamPin::ReceivedSample& received : downstream.samples()) {
      const uint32_t tag = TagOf(received.data);
      got.push_back(NameOf(tag));
      const auto sample = samples_.find(tag);
      if (sample == samples_.end()) continue;
      SCOPED_TRACE(NameOf(tag));
      EXPECT_EQ(received.data, TaggedContent(tag, sample->second.length));
      EXPECT_EQ(received.syncPoint, (sample->second.flags & protocol::ChunkSyncPoint) != 0);
      EXPECT_EQ(received.preroll, (sample->second.flags & protocol::ChunkPreroll) != 0);
      EXPECT_EQ(received.discontinuity, (sample->second.flags & protocol::ChunkDiscontinuity) != 0);
    }
    EXPECT_EQ(got, names);
  }

  os::testing::ManualClock clock_{1000000};
  HandOnLog handOns_;
  std::map<uint32_t, TestSample> samples_;  // every sample fed, by TypeAndIndex
};

constexpr uint8_t kVideo = protocol::ChunkTypeVideo;
constexpr uint8_t kAudio = protocol::ChunkTypeAudio;
constexpr uint8_t kSync = protocol::ChunkSyncPoint;
constexpr uint8_t kPreroll = protocol::ChunkPreroll;
constexpr uint8_t kDiscontinuity = protocol::ChunkDiscontinuity;

TEST_F(ReceiveChannelPlayingTest, PlaysThroughBothPinsAndPausesWithoutDelivering) {
  RecordingWindow buffering("VLMCLIENT", "Buffering");
  RecordingWindow otherTitle("VLMCLIENT", "Playing");
  RecordingWindow otherClass("VLMSERVER", "Buffering");
  ComPtr<ReceiveChannel> channel = Started(Services());
  ASSERT_TRUE(channel);
  ComPtr<FakeDownstreamPin> video = FakeDownstreamPin::Create({});
  ComPtr<FakeDownstreamPin> audio = FakeDownstreamPin::Create({});
  ASSERT_EQ(channel->videoPin()->Connect(video.Get(), nullptr), S_OK);
  ASSERT_EQ(channel->audioPin()->Connect(audio.Get(), nullptr), S_OK);
  ASSERT_EQ(KeptAllocators::made().size(), 2u);
  ASSERT_EQ(channel->Run(0), S_OK);

  // Four and a half seconds of stream: still buffering.
  Feed({{VideoIndex(1), kVideo | kSync, 0, 300},
        {AudioIndex(1), kAudio, 500, 40},
        {VideoIndex(2), kVideo, 1000, 20000},  // three chunks
        {AudioIndex(2), kAudio | kDiscontinuity, 1500, 41},
        {VideoIndex(3), kVideo | kPreroll, 2000, 302},
        {AudioIndex(3), kAudio, 2500, 42},
        {VideoIndex(4), kVideo | kDiscontinuity, 3000, 303},
        {AudioIndex(4), kAudio, 3500, 43},
        {VideoIndex(5), kVideo | kSync | kPreroll | kDiscontinuity, 4000, 304},
        {AudioIndex(5), kAudio | kSync, 4500, 44}});
  EXPECT_TRUE(handOns_.handOns().empty());
  EXPECT_TRUE(buffering.messages().empty());

  // Five seconds: playback starts with the oldest sample, and the window hears of it once.
  Feed({{VideoIndex(6), kVideo | kSync, 5000, 305}});
  ASSERT_TRUE(video->WaitForSamples(1));
  EXPECT_EQ(handOns_.handOns(), std::vector<std::string>{"V1 delivered"});
  EXPECT_EQ(buffering.messages(), (std::vector<RecordingWindow::Message>{{ui::WM_USER, 0, 0}}));
  Feed({{AudioIndex(6), kAudio, 5500, 45},
        {VideoIndex(7), kVideo, 6000, 306},
        {AudioIndex(7), kAudio, 6500, 46},
        {VideoIndex(8), kVideo, 7000, 307}});

  Advance(2000);
  ASSERT_TRUE(video->WaitForSamples(3));
  ASSERT_TRUE(audio->WaitForSamples(2));

  // The renderers hold every buffer: what comes now waits in the pins' queues.
  for (const ComPtr<IMemAllocator>& allocator : KeptAllocators::made()) {
    ASSERT_EQ(allocator->Decommit(), S_OK);
  }
  Advance(1000);
  ASSERT_TRUE(handOns_.WaitFor(7));
  ASSERT_EQ(channel->Pause(), S_OK);  // drops the queued A3 and V4
  for (const ComPtr<IMemAllocator>& allocator : KeptAllocators::made()) {
    ASSERT_EQ(allocator->Commit(), S_OK);
  }
  Advance(1000);  // A4 and V5 fall due while paused
  ASSERT_TRUE(handOns_.WaitFor(9));

  ASSERT_EQ(channel->Run(0), S_OK);
  Advance(2000);
  ASSERT_TRUE(video->WaitForSamples(5));
  ASSERT_TRUE(audio->WaitForSamples(4));
  ASSERT_EQ(channel->Stop(), S_OK);  // ends the delivery threads: nothing more comes

  EXPECT_EQ(handOns_.handOns(),
            (std::vector<std::string>{"V1 delivered", "A1 delivered", "V2 delivered",
                                      "A2 delivered", "V3 delivered", "A3 delivered",
                                      "V4 delivered", "A4 dropped", "V5 dropped", "A5 delivered",
                                      "V6 delivered", "A6 delivered", "V7 delivered"}));
  ExpectReceived(*video, {"V1", "V2", "V3", "V6", "V7"});
  ExpectReceived(*audio, {"A1", "A2", "A5", "A6"});
  EXPECT_EQ(buffering.messages().size(), 1u);
  EXPECT_TRUE(otherTitle.messages().empty());
  EXPECT_TRUE(otherClass.messages().empty());
}

TEST_F(ReceiveChannelPlayingTest, PlaysWithoutABufferingWindow) {
  RecordingWindow otherTitle("VLMCLIENT", "Playing");
  ComPtr<ReceiveChannel> channel =
      Create({{From::kServer, MediaTypesReply({}, audio_.type)}}, Services());
  ASSERT_TRUE(channel && channel->started());
  ComPtr<FakeDownstreamPin> audio = FakeDownstreamPin::Create({});
  ASSERT_EQ(channel->audioPin()->Connect(audio.Get(), nullptr), S_OK);
  ASSERT_EQ(channel->Run(0), S_OK);

  // A video sample has no pin to go to in an audio-only filter; it is handed on all the same.
  Feed({{AudioIndex(1), kAudio, 0, 40},
        {VideoIndex(1), kVideo | kSync, 100, 300},
        {AudioIndex(2), kAudio, 5000, 41}});
  Advance(5000);
  ASSERT_TRUE(audio->WaitForSamples(2));
  ASSERT_EQ(channel->Stop(), S_OK);
  EXPECT_EQ(handOns_.handOns(),
            (std::vector<std::string>{"A1 delivered", "V1 delivered", "A2 delivered"}));
  ExpectReceived(*audio, {"A1", "A2"});
  EXPECT_TRUE(otherTitle.messages().empty());
}

}  // namespace
}  // namespace velmora::client
