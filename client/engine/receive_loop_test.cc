/*
 * Tests the receive thread end to end on loopback sockets, with a manual clock, a sample table in
 * a temporary folder and a recording socket around the client. LoopRig owns everything the thread
 * uses and starts it through RunReceiveLoop. Sync sends a marker RouteDatagram whose SlotAck
 * proves that every earlier datagram was handled, and Settle moves the clock and waits for passes
 * on the new time. The cases cover join timing across tick wrap, the order of SlotAck, relays and
 * storing, which chunks of a datagram are taken, whose RouteDatagrams are taken, leaving on
 * refusal, and releasing due samples.
 */
#include "client/engine/receive_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "client/engine/sample_buffer.h"
#include "client/engine/sample_table.h"
#include "client/engine/testing/recording_outlet.h"
#include "client/engine/testing/recording_socket.h"
#include "client/engine/testing/sample_chunks.h"
#include "client/engine/testing/table_write_blocker.h"
#include "platform/net/socket_address.h"
#include "platform/net/testing/loopback.h"
#include "platform/os/testing/manual_clock.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "protocol/commands.h"
#include "protocol/route_datagram.h"
#include "protocol/sample_chunk.h"
#include "protocol/wire_format.h"

namespace velmora::client {
namespace {

using net::SocketAddress;
using net::UdpSocket;
using net::testing::Receive;
using protocol::Peer;
using testing::AudioIndex;
using testing::ChunkBytes;
using testing::Concat;
using testing::CutIntoChunks;
using testing::RecordingOutlet;
using testing::RecordingSocket;
using testing::SocketEvent;
using testing::TaggedContent;
using testing::TagOf;
using testing::VideoIndex;
using testing::WholeSample;

using Bytes = std::vector<uint8_t>;

constexpr std::chrono::milliseconds kPatience(30000);  // only stops a broken test from hanging

// The exact bytes the server's socket receives for these two commands, kept for comparing.
const Bytes kJoinRequest(protocol::JoinRequestDatagram.begin(),
                         protocol::JoinRequestDatagram.end());
const Bytes kLeaveNotice(protocol::LeaveNoticeDatagram.begin(),
                         protocol::LeaveNoticeDatagram.end());

// What the loop sends back for a slot: the first SlotAckSize bytes of its content.
Bytes SlotAckOf(std::span<const uint8_t> content) {
  return Bytes(content.begin(), content.begin() + protocol::SlotAckSize);
}

// Encodes a RouteDatagram with the protocol's builder and trims it to the returned length; a zero
// length fails the test.
Bytes RouteDatagram(std::span<const Peer> peers, std::span<const uint8_t> content) {
  Bytes datagram(protocol::DatagramMax);
  const size_t length = protocol::BuildRouteDatagram(peers, content, datagram);
  EXPECT_NE(length, 0u);
  datagram.resize(length);
  return datagram;
}

// 9401 bytes: the first chunk of a 20000-byte sample, alone in its slot.
Bytes FullFirstChunk() {
  // The first of several chunks, so on its own it completes no sample, and the cases that use it
  // expect nothing stored.
  return CutIntoChunks(VideoIndex(1), 100, TaggedContent(VideoIndex(1), 20000)).front();
}

std::unique_ptr<UdpSocket> SocketBoundTo(const char* address, uint16_t port = 0) {
  std::unique_ptr<UdpSocket> socket = net::OpenSystemUdpSocket();
  // Port 0 lets the system pick a port; a failed open or bind gives null, so the caller's check
  // fails.
  if (!socket || !socket->Bind({net::InetAddr(address), port})) return nullptr;
  return socket;
}

SocketAddress AddressOf(UdpSocket& socket) {
  // A socket without a local address yields a default address, whose zero port ok() rejects for
  // the client.
  return socket.LocalAddress().value_or(SocketAddress{});
}

Peer PeerOf(UdpSocket& socket) {
  const SocketAddress address = AddressOf(socket);
  return {address.address, address.port};
}

// A receive thread on a real socket, with a test "server" socket (where JoinRequests, SlotAcks
// and LeaveNotices go, and by default the route source) and two "peer" sockets on 127.0.0.1.
class LoopRig {
 public:
  // RouteDatagrams are taken from the server's socket unless SetRouteSource says otherwise.
  explicit LoopRig(uint32_t startTick = 1000)
      : clock(startTick),
        table(SampleTable::Create()),
        server(net::testing::BoundLoopbackSocket()),
        peer1(net::testing::BoundLoopbackSocket()),
        peer2(net::testing::BoundLoopbackSocket()),
        datagram_(protocol::DatagramMax),
        routeSocket_(server.get()) {
    // The buffer needs the table, so a failed Create leaves it null and ok() false.
    if (table) buffer = std::make_unique<SampleBuffer>(table.get(), &clock, &outlet, nullptr);
    if (std::unique_ptr<UdpSocket> inner = net::testing::BoundLoopbackSocket()) {
      // Recording the client's socket calls lets the tests check send order and how long the loop
      // waited on its socket.
      client = std::make_unique<RecordingSocket>(std::move(inner));
      clientAddress = AddressOf(*client);
    }
  }
  ~LoopRig() { Stop(); }

  bool ok() const { return buffer && client && server && peer1 && peer2 && clientAddress.port; }

  // Takes RouteDatagrams from `source` instead of from the server's socket; before Start.
  void SetRouteSource(UdpSocket* source) { routeSocket_ = source; }

  void Start() {
    // The context is a member because ReceiveLoop keeps a reference to it, so it must outlive the
    // thread. The route source's address is read here, which is why SetRouteSource must come
    // first.
    context_ = {client.get(), AddressOf(*server), AddressOf(*routeSocket_), &clock, buffer.get(),
                datagram_,    &running_};
    thread_ = std::thread([this] {
      RunReceiveLoop(context_, &stats);
      // Set once the loop returns, whether because `running` was cleared or because the table
      // refused a sample.
      ended_.set_value();
    });
  }
  // Clears `running` and joins the thread.
  void Stop() {
    // Clearing first lets the loop end after its current pass, so the join does not hang.
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the thread to end by itself.
  bool WaitUntilEnded() { return endedFuture_.wait_for(kPatience) == std::future_status::ready; }

  void Send(UdpSocket& from, std::span<const uint8_t> bytes) {
    from.SendTo(bytes.data(), bytes.size(), clientAddress);
  }
  void SendRoute(std::span<const Peer> peers, std::span<const uint8_t> content,
                 UdpSocket* from = nullptr) {
    // Without `from`, the datagram is sent from the route source, so the loop takes it.
    Send(from != nullptr ? *from : *routeSocket_, RouteDatagram(peers, content));
  }

  // Returns once the loop has handled every datagram sent to it so far: a RouteDatagram whose
  // slot content is a SlotAck alone (it yields no chunk) comes after them from the route source,
  // and its SlotAck is awaited on the server's socket. Returns what the server's socket received
  // before that SlotAck, JoinRequests left out.
  std::vector<Bytes> Sync() {
    ++markers_;
    // The SlotAck of this six-byte content is compared with the whole marker. The fourth byte
    // changes from call to call, so an acknowledgment left over from an earlier Sync does not
    // match.
    const Bytes marker = {11,  testing::kAudioFlags, 0xEE, static_cast<uint8_t>(markers_), 0x7E,
                          0x7E};
    SendRoute({}, marker);
    std::vector<Bytes> before;
    while (true) {
      std::optional<Bytes> got = Receive(*server);
      if (!got) {
        ADD_FAILURE() << "the loop did not acknowledge the marker";
        return before;
      }
      if (*got == marker) return before;
      // JoinRequests are left out because the loop may send one on any pass, depending on the
      // clock.
      if (*got != kJoinRequest) before.push_back(*got);
    }
  }

  // Moves the clock and waits until the loop has made a whole pass that read the new time.
  void Settle(uint32_t advanceMs) {
    clock.Advance(advanceMs);
    // Counted after the change: a count taken before it could be met by passes that ran
    // before the clock moved.
    const uint64_t sleeps = clock.Sleeps();
    // Two sleeps are needed. The first may come in a pass whose KeepJoined read the old time,
    // though that pass's Drain and ReleaseDueSample run after it. The second belongs to the next
    // pass, whose KeepJoined starts after those, so every step has seen the new time.
    ASSERT_TRUE(clock.WaitForSleeps(sleeps + 2, kPatience));
  }

  os::testing::ScopedTmpdir tmpdir;  // keeps the table's file out of the real temporary folder
  // Time moves only when Settle advances it, so join and release timing is exact.
  os::testing::ManualClock clock;
  std::unique_ptr<SampleTable> table;
  RecordingOutlet outlet;
  std::unique_ptr<SampleBuffer> buffer;
  std::unique_ptr<RecordingSocket> client;
  SocketAddress clientAddress;
  std::unique_ptr<UdpSocket> server;
  std::unique_ptr<UdpSocket> peer1;
  std::unique_ptr<UdpSocket> peer2;
  ReceiveStats stats;

 private:
  // The receive buffer lent to the loop through the context, DatagramMax bytes like the one the
  // client uses.
  Bytes datagram_;
  UdpSocket* routeSocket_;
  std::atomic<bool> running_{true};
  ReceiveLoopContext context_{};
  std::promise<void> ended_;
  std::future<void> endedFuture_ = ended_.get_future();
  std::thread thread_;  // last: joined before anything it uses goes
  // Counts Sync calls; its low byte goes into each marker.
  int markers_ = 0;
};

TEST(ReceiveLoopTest, SendsTheFirstJoinRequestBeforeReadingAnyDatagram) {
  LoopRig rig;
  ASSERT_TRUE(rig.ok());
  const Bytes content = WholeSample(VideoIndex(1), 100, 200);
  // Queued before Start, so the thread would read it first if it did not send its JoinRequest
  // first.
  rig.SendRoute({}, content);  // already waiting when the thread starts
  rig.Start();

  // The JoinRequest must reach the server before the SlotAck for the waiting datagram.
  std::optional<Bytes> first = Receive(*rig.server);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, kJoinRequest);
  std::optional<Bytes> second = Receive(*rig.server);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, SlotAckOf(content));

  const std::vector<SocketEvent> events = rig.client->events();
  ASSERT_FALSE(events.empty());
  // The recorded events show that the loop's very first socket call was the JoinRequest send, not
  // a receive.
  EXPECT_EQ(events[0].kind, SocketEvent::Kind::kSend);
  EXPECT_EQ(events[0].bytes, kJoinRequest);
  EXPECT_EQ(events[0].peer, AddressOf(*rig.server));
}

TEST(ReceiveLoopTest, SendsAJoinRequestAfterMoreThanFiveSecondsWithoutJoinRequestOrSlotAck) {
  struct StartCase {
    std::string name;
    uint32_t tick;
  };
  // 0xFFFFF000 plus the 5001 ms waited passes 2^32, so the interval must be measured across the
  // wrap.
  const StartCase cases[] = {
      {"TickZero", 0},
      {"AnyTick", 123456},
      {"TickAboutToWrap", 0xFFFFF000},
  };
  for (const StartCase& test : cases) {
    SCOPED_TRACE(test.name);
    LoopRig rig(test.tick);
    ASSERT_TRUE(rig.ok());
    rig.Start();
    std::optional<Bytes> join = Receive(*rig.server);
    ASSERT_TRUE(join);
    EXPECT_EQ(*join, kJoinRequest);

    // Settle(0) lets a pass run on the start time, where a second JoinRequest would show up.
    rig.Settle(0);
    EXPECT_FALSE(rig.server->IsReadable()) << "again at once";
    rig.Settle(5000);
    EXPECT_FALSE(rig.server->IsReadable()) << "again after 5000 ms";
    // One millisecond beyond 5000 is what sends the next one.
    rig.Settle(1);
    join = Receive(*rig.server);
    ASSERT_TRUE(join);
    EXPECT_EQ(*join, kJoinRequest);
    EXPECT_FALSE(rig.server->IsReadable());
    rig.Settle(0);

    // A SlotAck counts like a JoinRequest.
    rig.Settle(3000);
    // 3000 ms after the last JoinRequest, this SlotAck restarts the interval: 5000 ms more sends
    // nothing, and one more sends a JoinRequest.
    const Bytes content = WholeSample(VideoIndex(1), 100, 50);
    rig.SendRoute({}, content);
    std::optional<Bytes> ack = Receive(*rig.server);
    ASSERT_TRUE(ack);
    EXPECT_EQ(*ack, SlotAckOf(content));
    // The loop reads the tick just after sending; let it, before the clock moves on.
    rig.Settle(0);
    rig.Settle(5000);
    EXPECT_FALSE(rig.server->IsReadable()) << "5000 ms after the SlotAck";
    rig.Settle(1);
    join = Receive(*rig.server);
    ASSERT_TRUE(join);
    EXPECT_EQ(*join, kJoinRequest);
    rig.Stop();
    EXPECT_EQ(rig.client->longestWait(), 0u) << "the loop must not wait on its socket";
  }
}

TEST(ReceiveLoopTest, AcknowledgesThenRelaysInEntryOrderThenStores) {
  struct RelayCase {
    std::string name;
    size_t peerCount;  // entries alternate between the two peers
    Bytes content;
    uint64_t chunks;
    int stored;
  };
  // stored counts samples in the table and chunks counts those scanned: two whole samples give two
  // of each.
  const RelayCase cases[] = {
      {"TwoPeers", 2,
       Concat({WholeSample(VideoIndex(1), 100, 486), WholeSample(AudioIndex(1), 100, 486)}), 2, 2},
      {"NoPeers", 0,
       Concat({WholeSample(VideoIndex(1), 100, 486), WholeSample(AudioIndex(1), 100, 486)}), 2, 2},
      // 5 + 6 * 99 + 9401: the largest RouteDatagram, exactly one receive buffer.
      {"NinetyNinePeersAndAFullSlot", protocol::MaxPeers, FullFirstChunk(), 1, 0},
  };
  for (const RelayCase& test : cases) {
    SCOPED_TRACE(test.name);
    LoopRig rig;
    ASSERT_TRUE(rig.ok());
    std::vector<Peer> peers;
    for (size_t i = 0; i < test.peerCount; ++i) {
      // Entries alternate between peer1 and peer2, so two entries give each peer one relay, and
      // the largest case lists each peer many times.
      peers.push_back(PeerOf(i % 2 == 0 ? *rig.peer1 : *rig.peer2));
    }
    rig.Start();
    rig.SendRoute(peers, test.content);
    // Before the marker's SlotAck the server gets exactly this slot's SlotAck, apart from
    // JoinRequests.
    EXPECT_EQ(rig.Sync(), std::vector<Bytes>{SlotAckOf(test.content)});

    if (test.peerCount <= 2) {  // few enough for the peers' receive buffers
      for (size_t i = 0; i < test.peerCount; ++i) {
        UdpSocket& peer = i % 2 == 0 ? *rig.peer1 : *rig.peer2;
        SocketAddress from;
        // Relays come from the client's bound address with the slot content unchanged.
        std::optional<Bytes> relay = Receive(peer, &from);
        ASSERT_TRUE(relay);
        EXPECT_EQ(*relay, test.content);
        EXPECT_EQ(from, rig.clientAddress);
      }
      EXPECT_FALSE(rig.peer1->IsReadable());
      EXPECT_FALSE(rig.peer2->IsReadable());
    }
    // Counters are read after Sync, so the loop has already handled the route.
    EXPECT_EQ(rig.stats.relaysSent.load(), test.peerCount);
    EXPECT_EQ(rig.stats.chunks.load(), test.chunks);
    rig.Stop();

    // In the client's own order: the SlotAck to the server, then one relay per entry.
    const std::vector<SocketEvent> sends = rig.client->sends();
    // JoinRequests may come before the SlotAck in the client's sends, so the SlotAck is searched
    // for.
    size_t ack = 0;
    while (ack < sends.size() && sends[ack].bytes != SlotAckOf(test.content)) ++ack;
    ASSERT_LT(ack, sends.size());
    EXPECT_EQ(sends[ack].peer, AddressOf(*rig.server));
    // The relays must follow the SlotAck directly, one for each entry, in entry order.
    ASSERT_GE(sends.size(), ack + 1 + test.peerCount);
    for (size_t i = 0; i < test.peerCount; ++i) {
      const SocketEvent& relay = sends[ack + 1 + i];
      EXPECT_EQ(relay.peer, (SocketAddress{peers[i].address, peers[i].port})) << "entry " << i;
      EXPECT_TRUE(relay.bytes == test.content) << "entry " << i;
    }
    // Read after Stop, so the thread no longer writes the table.
    EXPECT_EQ(rig.table->count(), test.stored);
  }
}

TEST(ReceiveLoopTest, TakesOnlyTheWholeChunksOfEachDatagram) {
  enum class Sender { kServer, kPeer };
  struct ShapeCase {
    std::string name;
    Sender sender;
    Bytes datagram;
    int acks;
    uint64_t relays;
    uint64_t chunks;
    int stored;
  };
  // Two entries announced, one byte of the slot content missing.
  const Peer nowhere[] = {{net::InetAddr("127.0.0.1"), 9}, {net::InetAddr("127.0.0.1"), 9}};
  // Built with two peer entries and six bytes of content, then cut by one byte, so the datagram is
  // shorter than its header announces.
  Bytes routeShortOfItsPeers = RouteDatagram(nowhere, Bytes(6, 1));
  routeShortOfItsPeers.pop_back();
  // A five-byte header followed by a whole sample, with peer counts near 2^32 and, read as signed,
  // negative. Neither fits the datagram, so both are dropped with no ack, relay or chunk.
  Bytes hugePeerCount = {0, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes negativePeerCount = {0, 0x00, 0x00, 0x00, 0x80};
  const Bytes sample = WholeSample(VideoIndex(1), 100, 500);
  hugePeerCount.insert(hugePeerCount.end(), sample.begin(), sample.end());
  negativePeerCount.insert(negativePeerCount.end(), sample.begin(), sample.end());
  // A second chunk whose header announces more bytes than follow it, so the scanner takes only the
  // whole first sample.
  protocol::SampleChunk second;
  second.ChunkNumber = 1;
  second.TypeAndFlags = testing::kVideoFlags;
  second.TypeAndIndex = VideoIndex(2);
  second.StartTickCount = 140;
  second.RemainingLength = 600;
  const Bytes secondChunkRunsPast = Concat({sample, ChunkBytes(second, Bytes(100, 9))});
  // With no remaining length and no content, the chunk is its bare 14-byte header, which yields no
  // chunk.
  protocol::SampleChunk empty = second;
  empty.RemainingLength = 0;
  const Bytes full = FullFirstChunk();
  // One byte short of a full first chunk, so nothing whole is left to scan.
  const Bytes cut(full.begin(), full.end() - 1);

  // A route that fails to parse gets no ack at all. A parsed route is acked even when its content
  // holds no whole chunk, and a non-route datagram from the server is scanned like any relay.
  const ShapeCase cases[] = {
      {"RouteOfThreeBytes", Sender::kServer, {0, 0, 0}, 0, 0, 0, 0},
      {"RouteOfTheHeaderAlone", Sender::kServer, {0, 0, 0, 0, 0}, 0, 0, 0, 0},
      {"RouteShortOfItsPeerList", Sender::kServer, routeShortOfItsPeers, 0, 0, 0, 0},
      {"RouteWithAPeerCountNearTwoToThe32", Sender::kServer, hugePeerCount, 0, 0, 0, 0},
      {"RouteWithANegativePeerCount", Sender::kServer, negativePeerCount, 0, 0, 0, 0},
      {"RouteOfASlotAckAlone", Sender::kServer, RouteDatagram({}, Bytes(6, 1)), 1, 0, 0, 0},
      {"RelayOfFourteenBytes", Sender::kPeer, ChunkBytes(empty, {}), 0, 0, 0, 0},
      {"RelayOfFifteenBytes", Sender::kPeer, WholeSample(VideoIndex(1), 100, 1), 0, 0, 1, 1},
      {"RelayWhoseSecondChunkRunsPastItsEnd", Sender::kPeer, secondChunkRunsPast, 0, 0, 1, 1},
      {"RelayEndingInAFullChunk", Sender::kPeer, full, 0, 0, 1, 0},
      {"RelayOneByteShortOfAFullChunk", Sender::kPeer, cut, 0, 0, 0, 0},
      {"RouteEndingInAFullChunk", Sender::kServer, RouteDatagram({}, full), 1, 0, 1, 0},
      {"RouteOneByteShortOfAFullChunk", Sender::kServer, RouteDatagram({}, cut), 1, 0, 0, 0},
      {"RelayFromTheServer", Sender::kServer, sample, 0, 0, 1, 1},
      {"EmptyDatagram", Sender::kPeer, {}, 0, 0, 0, 0},
  };
  for (const ShapeCase& test : cases) {
    SCOPED_TRACE(test.name);
    LoopRig rig;
    ASSERT_TRUE(rig.ok());
    rig.Start();
    rig.Send(test.sender == Sender::kServer ? *rig.server : *rig.peer1, test.datagram);
    // The number of datagrams the server got before the marker's SlotAck, JoinRequests left out,
    // is the number of SlotAcks the case caused.
    EXPECT_EQ(rig.Sync().size(), static_cast<size_t>(test.acks));
    EXPECT_EQ(rig.stats.relaysSent.load(), test.relays);
    EXPECT_EQ(rig.stats.chunks.load(), test.chunks);
    rig.Stop();
    EXPECT_EQ(rig.table->count(), test.stored);
  }
}

TEST(ReceiveLoopTest, TakesRouteDatagramsOnlyFromTheRouteSource) {
  enum class Socket { kServer, kPeer, kServerPortOtherAddress, kStranger };
  struct SourceCase {
    std::string name;
    Socket routeSource;
    Socket sender;
    bool taken;
  };
  // Address and port must both match the route source: the server's own socket is refused once the
  // reply came from 127.0.0.2.
  const SourceCase cases[] = {
      {"FromTheServer", Socket::kServer, Socket::kServer, true},
      {"FromAnotherPort", Socket::kServer, Socket::kPeer, false},
      {"FromTheServersPortOnAnotherAddress", Socket::kServer, Socket::kServerPortOtherAddress,
       false},
      {"FromAnotherAddressAndPort", Socket::kServer, Socket::kStranger, false},
      // The reply came from another address of the server than the one addressed: that one is
      // the route source, and the SlotAck still goes to the server's address.
      {"FromWhereTheReplyCame", Socket::kServerPortOtherAddress, Socket::kServerPortOtherAddress,
       true},
      {"FromTheAddressedServerWhenTheReplyCameFromElsewhere", Socket::kServerPortOtherAddress,
       Socket::kServer, false},
  };
  for (const SourceCase& test : cases) {
    SCOPED_TRACE(test.name);
    LoopRig rig;
    ASSERT_TRUE(rig.ok());
    // On the server's port but another loopback address, the kind of address a server bound to
    // every address may answer from.
    std::unique_ptr<UdpSocket> otherAddress =
        SocketBoundTo("127.0.0.2", AddressOf(*rig.server).port);
    std::unique_ptr<UdpSocket> stranger = SocketBoundTo("127.0.0.3");
    ASSERT_TRUE(otherAddress && stranger);
    auto socketOf = [&](Socket which) -> UdpSocket* {
      switch (which) {
        case Socket::kServer:
          return rig.server.get();
        case Socket::kPeer:
          return rig.peer1.get();
        case Socket::kServerPortOtherAddress:
          return otherAddress.get();
        case Socket::kStranger:
          return stranger.get();
      }
      return nullptr;
    };
    // Set before Start, because Start reads the route source's address.
    rig.SetRouteSource(socketOf(test.routeSource));
    rig.Start();

    const Bytes content = WholeSample(VideoIndex(1), 100, 300);
    const Peer peers[] = {PeerOf(*rig.peer1), PeerOf(*rig.peer2)};
    rig.SendRoute(peers, content, socketOf(test.sender));
    const std::vector<Bytes> acks = rig.Sync();
    if (test.taken) {
      EXPECT_EQ(acks, std::vector<Bytes>{SlotAckOf(content)});
      for (UdpSocket* peer : {rig.peer1.get(), rig.peer2.get()}) {
        std::optional<Bytes> relay = Receive(*peer);
        ASSERT_TRUE(relay);
        EXPECT_EQ(*relay, content);
      }
    } else {
      EXPECT_TRUE(acks.empty());
      // A refused RouteDatagram counts once in ignored and is not scanned for chunks either.
      EXPECT_EQ(rig.stats.ignored.load(), 1u);
    }
    // Relays would have been sent before the marker was handled.
    EXPECT_FALSE(rig.peer1->IsReadable());
    EXPECT_FALSE(rig.peer2->IsReadable());
    EXPECT_FALSE(otherAddress->IsReadable()) << "nothing goes back to the sender itself";
    EXPECT_EQ(rig.stats.relaysSent.load(), test.taken ? 2u : 0u);
    EXPECT_EQ(rig.stats.chunks.load(), test.taken ? 1u : 0u);
    rig.Stop();
    EXPECT_EQ(rig.table->count(), test.taken ? 1 : 0);
  }
}

TEST(ReceiveLoopTest, LeavesAndEndsWhenTheTableRefusesASample) {
  LoopRig rig;
  ASSERT_TRUE(rig.ok());
  // Blocks writes to the table's file, so the first sample offered is refused.
  testing::TableWriteBlocker fullDisk(rig.table->path());
  ASSERT_TRUE(fullDisk.blocking());
  rig.Start();
  std::optional<Bytes> join = Receive(*rig.server);
  ASSERT_TRUE(join);
  EXPECT_EQ(*join, kJoinRequest);

  const Bytes content = WholeSample(VideoIndex(1), 100, 300);
  const Peer peers[] = {PeerOf(*rig.peer1)};
  rig.SendRoute(peers, content);
  std::optional<Bytes> ack = Receive(*rig.server);
  ASSERT_TRUE(ack);
  EXPECT_EQ(*ack, SlotAckOf(content));
  // The LeaveNotice follows the SlotAck on the server's socket.
  std::optional<Bytes> leave = Receive(*rig.server);
  ASSERT_TRUE(leave);
  EXPECT_EQ(*leave, kLeaveNotice);
  // The relay went before the sample was offered to the table.
  std::optional<Bytes> relay = Receive(*rig.peer1);
  ASSERT_TRUE(relay);
  EXPECT_EQ(*relay, content);

  // Waited on before Stop, so only the refusal can have ended the thread.
  const bool ended = rig.WaitUntilEnded();
  rig.Stop();  // joins; clears `running` first in case the thread did not end by itself
  EXPECT_TRUE(ended) << "the thread went on after the refusal";
  EXPECT_TRUE(rig.stats.refused.load());
  EXPECT_FALSE(rig.server->IsReadable()) << "one LeaveNotice only";
}

TEST(ReceiveLoopTest, HandsOnDueSamplesInItsPasses) {
  LoopRig rig(0);
  ASSERT_TRUE(rig.ok());
  rig.Start();
  // Two whole samples in one slot; the first is handed on without the clock moving.
  rig.SendRoute(
      {}, Concat({WholeSample(VideoIndex(1), 1000, 100), WholeSample(VideoIndex(2), 6000, 100)}));
  ASSERT_TRUE(rig.outlet.WaitForDeliveries(1, kPatience));
  // At 4999 ms the second sample is still held; one more millisecond makes it due, and a later
  // pass hands it on.
  rig.Settle(4999);
  EXPECT_EQ(rig.outlet.deliveryCount(), 1u);
  rig.Settle(1);
  ASSERT_TRUE(rig.outlet.WaitForDeliveries(2, kPatience));
  const std::vector<testing::Delivery> delivered = rig.outlet.deliveries();
  // Delivered in order, the first sample first.
  EXPECT_EQ(TagOf(delivered[0].content), VideoIndex(1));
  EXPECT_EQ(TagOf(delivered[1].content), VideoIndex(2));
  EXPECT_EQ(rig.outlet.unlockedCalls(), 0);
}

}  // namespace
}  // namespace velmora::client
