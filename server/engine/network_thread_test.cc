// The channel's network thread seen from real clients on 127.0.0.1: route choice, turns of the
// head, resending, acknowledgements and expiry, with time moved by the test's clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/sample_chunk.h"
#include "server/engine/broadcast_channel.h"
#include "server/engine/testing/channel_harness.h"
#include "server/engine/testing/test_peer.h"

namespace velmora::server {
namespace {

using testing::ChannelHarness;
using testing::kStartTick;
using testing::ReceivedRoute;
using testing::TableMember;
using testing::TestPeer;

using Peers = std::vector<std::unique_ptr<TestPeer>>;

Peers MakePeers(ChannelHarness& harness, int count) {
  Peers peers;
  for (int i = 0; i < count; ++i) {
    peers.push_back(std::make_unique<TestPeer>(harness.address(), harness.expectedReply()));
  }
  return peers;
}

bool AllOk(const Peers& peers) {
  for (const auto& peer : peers) {
    if (!peer->ok()) return false;
  }
  return true;
}

// One RouteDatagram that a peer must have received: the slot, named by the TypeAndIndex of its
// first chunk (video sample numbers here), and the peers listed, by their index in Peers.
struct Delivery {
  int head;
  uint32_t slot;
  std::vector<int> peers;
};

std::string Describe(const ReceivedRoute& route, const Peers& peers) {
  protocol::SampleChunk first;
  std::string text = "slot ";
  text += protocol::ReadChunkHeader(route.content, &first) ? std::to_string(first.TypeAndIndex)
                                                           : std::string("?");
  text += " peers [";
  for (const protocol::Peer& listed : route.peers) {
    int index = -1;
    for (size_t i = 0; i < peers.size(); ++i) {
      if (peers[i]->peer() == listed) index = static_cast<int>(i);
    }
    text += std::to_string(index) + " ";
  }
  return text + "]";
}

std::string Describe(const Delivery& delivery) {
  std::string text = "slot " + std::to_string(delivery.slot) + " peers [";
  for (int peer : delivery.peers) text += std::to_string(peer) + " ";
  return text + "]";
}

// Waits for a whole pass of the network thread, then collects what every peer received since
// the last collection and compares it with `expected`, peer by peer and in order of arrival.
void ExpectDeliveries(ChannelHarness& harness, const Peers& peers,
                      const std::vector<Delivery>& expected) {
  ASSERT_TRUE(harness.WaitForPass());
  for (size_t i = 0; i < peers.size(); ++i) {
    std::optional<std::vector<ReceivedRoute>> got = peers[i]->SyncRoutes();
    ASSERT_TRUE(got) << "peer " << i << " got no answer or a datagram that is not a route's";
    std::vector<std::string> gotText;
    for (const ReceivedRoute& route : *got) gotText.push_back(Describe(route, peers));
    std::vector<std::string> wantText;
    for (const Delivery& delivery : expected) {
      if (delivery.head == static_cast<int>(i)) wantText.push_back(Describe(delivery));
    }
    EXPECT_EQ(gotText, wantText) << "what peer " << i << " received";
  }
}

// Joins the peers in the order given, each handled before the next one is sent.
void JoinInOrder(const Peers& peers, std::initializer_list<int> order) {
  for (int i : order) {
    peers[i]->Join();
    ASSERT_TRUE(peers[i]->Sync());
  }
}

// The first 6 bytes of the slot holding video sample `number` as its first chunk.
std::vector<uint8_t> AckOfVideoSample(uint32_t number) {
  return {1,
          protocol::ChunkTypeVideo,
          static_cast<uint8_t>(number),
          static_cast<uint8_t>(number >> 8),
          static_cast<uint8_t>(number >> 16),
          static_cast<uint8_t>(number >> 24)};
}

// ---- Route choice ----

enum class Act { kJoin, kLeave, kAdvance, kSend };

struct Step {
  Act act;
  int peer = 0;                     // kJoin, kLeave, kSend
  uint32_t ms = 0;                  // kAdvance
  std::vector<uint8_t> bytes = {};  // kSend
};

// A record the table must hold, in the order of the "Group" index.
struct Member {
  int peer;
  int32_t group;
  uint32_t lastActive = kStartTick;
};

struct RouteChoiceCase {
  std::string name;
  int clientsPerRoute;
  int routeCount;
  int peerCount;
  std::vector<Step> steps;
  std::vector<Member> table;
};

Step Join(int peer) { return {Act::kJoin, peer}; }
Step Leave(int peer) { return {Act::kLeave, peer}; }
Step Wait(uint32_t ms) { return {Act::kAdvance, 0, ms}; }
Step SendBytes(int peer, std::vector<uint8_t> bytes) {
  return {Act::kSend, peer, 0, std::move(bytes)};
}

std::vector<RouteChoiceCase> RouteChoiceCases() {
  std::vector<RouteChoiceCase> cases = {
      {"OneRouteTakesEveryone", 3, 1, 3, {Join(0), Join(1), Join(2)}, {{0, 0}, {1, 0}, {2, 0}}},
      {"LastRouteTakesWhoeverComesWhenTheOthersAreFull",
       2,
       3,
       6,
       {Join(0), Join(1), Join(2), Join(3), Join(4), Join(5)},
       {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
      {"FullTableIgnoresANewcomerButRefreshesAMember",
       2,
       2,
       5,
       {Join(0), Join(1), Join(2), Join(3), Wait(700), Join(4), Wait(300), Join(0)},
       {{1, 0}, {0, 0, kStartTick + 1000}, {2, 1}, {3, 1}}},
      {"RejoinKeepsTheRouteAndMovesToItsEnd",
       3,
       2,
       4,
       {Join(0), Join(1), Join(2), Join(3), Wait(5), Join(1)},
       {{0, 0}, {2, 0}, {1, 0, kStartTick + 5}, {3, 1}}},
      {"RejoinKeepsTheRouteEvenWhenALowerRouteHasRoom",
       2,
       2,
       3,
       {Join(0), Join(1), Join(2), Leave(1), Join(2)},
       {{0, 0}, {2, 1}}},
      {"LeaverMakesRoomForTheNextNewcomer",
       2,
       2,
       5,
       {Join(0), Join(1), Join(2), Join(3), Leave(0), Join(4)},
       {{1, 0}, {4, 0}, {2, 1}, {3, 1}}},
      {"FirstRouteEmptiedBeforeALaterOne", 1, 2, 2, {Join(0), Join(1), Leave(0)}, {{1, 1}}},
      {"LeaveOfAStrangerAndASecondLeaveChangeNothing",
       2,
       2,
       3,
       {Join(0), Join(1), Leave(2), Leave(1), Leave(1)},
       {{0, 0}}},
      {"OtherCommandsAndLengthsAreIgnored",
       2,
       2,
       2,
       {Join(0), SendBytes(1, {0}), SendBytes(1, {7}), SendBytes(1, {255}), SendBytes(1, {5, 5}),
        SendBytes(1, {5, 0, 0, 0, 0}), SendBytes(1, {1, 1, 0, 0, 0, 0}),
        SendBytes(1, {5, 0, 0, 0, 0, 0, 0}), SendBytes(1, {}), SendBytes(0, {6, 6}),
        SendBytes(0, {6, 0, 0, 0, 0, 0})},
       {{0, 0}}},
  };

  // Four routes of 40: the first 40 joiners fill route 0 and the next 40 route 1; one who
  // leaves route 0 makes room there for the next newcomer, and the one after goes to route 2.
  RouteChoiceCase forty{"FortyPerRoute", 40, 4, 82, {}, {}};
  for (int i = 0; i < 80; ++i) forty.steps.push_back(Join(i));
  forty.steps.push_back(Leave(4));
  forty.steps.push_back(Join(80));
  forty.steps.push_back(Join(81));
  for (int i = 0; i < 40; ++i) {
    if (i != 4) forty.table.push_back({i, 0});
  }
  forty.table.push_back({80, 0});
  for (int i = 40; i < 80; ++i) forty.table.push_back({i, 1});
  forty.table.push_back({81, 2});
  cases.push_back(forty);
  return cases;
}

TEST(NetworkThreadTest, JoinsGoToTheLowestRouteWithRoom) {
  for (const RouteChoiceCase& test : RouteChoiceCases()) {
    SCOPED_TRACE(test.name);
    ChannelHarness harness(test.clientsPerRoute, test.routeCount);
    ASSERT_TRUE(harness.started());
    Peers peers = MakePeers(harness, test.peerCount);
    ASSERT_TRUE(AllOk(peers));
    for (const Step& step : test.steps) {
      switch (step.act) {
        case Act::kJoin:
          peers[step.peer]->Join();
          break;
        case Act::kLeave:
          peers[step.peer]->Leave();
          break;
        case Act::kSend:
          peers[step.peer]->Send(step.bytes);
          break;
        case Act::kAdvance:
          harness.clock().Advance(step.ms);
          continue;
      }
      ASSERT_TRUE(peers[step.peer]->Sync());  // the channel has handled the step
    }
    // The route sizes published for observers follow the table.
    ASSERT_TRUE(harness.WaitForPass());
    for (int32_t route = 0; route < test.routeCount; ++route) {
      int32_t members = 0;
      for (const Member& member : test.table) members += member.group == route ? 1 : 0;
      EXPECT_EQ(harness.channel().stats.routeMembers[route], members) << "route " << route;
    }
    harness.StopThread();
    std::vector<TableMember> expected;
    for (const Member& member : test.table) {
      expected.push_back({peers[member.peer]->address(), member.group, member.lastActive});
    }
    const std::vector<TableMember> actual = harness.Members();
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(actual[i], expected[i]) << "position " << i + 1 << " of the Group order";
    }
  }
}

// ---- Heads in turn ----

TEST(NetworkThreadTest, HeadTakesTurnsThroughTheRoute) {
  ChannelHarness harness(3, 1);
  ASSERT_TRUE(harness.started());
  Peers peers = MakePeers(harness, 3);  // A, B, C at positions 1 to 3
  ASSERT_TRUE(AllOk(peers));
  JoinInOrder(peers, {0, 1, 2});
  std::vector<std::vector<uint8_t>> samples;
  for (uint32_t k = 1; k <= 5; ++k) samples.push_back(harness.Add('V', 9387, k));  // a slot each
  ExpectDeliveries(harness, peers,
                   {{0, 1, {2, 1}}, {1, 2, {2, 0}}, {2, 3, {1, 0}}, {0, 4, {2, 1}}});

  // The head gets the slot content unchanged, every used byte of it.
  harness.Add('V', 9387, 6);
  ASSERT_TRUE(harness.WaitForPass());
  std::optional<std::vector<ReceivedRoute>> got = peers[1]->SyncRoutes();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  std::optional<std::vector<testing::ChunkInSlot>> chunks = testing::ChunksOf((*got)[0].content);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 1u);
  EXPECT_EQ((*got)[0].content.size(), 9401u);
  EXPECT_EQ((*chunks)[0].header.TypeAndIndex, 5u);
  EXPECT_EQ((*chunks)[0].payload, samples[4]);
}

TEST(NetworkThreadTest, ClosedSlotsGoOutOldestFirst) {
  ChannelHarness harness(1, 1);
  ASSERT_TRUE(harness.started());
  // Fifteen small samples, each closing the slot before it by age: the ring wraps and slot 2
  // is open, so the oldest closed slot is slot 3 with sample 4.
  for (uint32_t k = 0; k < 15; ++k) {
    harness.clock().Set(kStartTick + 500 * k);
    harness.Add('V', 40, k + 1);
  }
  ASSERT_EQ(harness.currentSlot(), 2);
  Peers peers = MakePeers(harness, 1);
  ASSERT_TRUE(AllOk(peers));
  JoinInOrder(peers, {0});
  std::vector<Delivery> expected;
  for (uint32_t k = 4; k <= 14; ++k) expected.push_back({0, k, {}});
  ExpectDeliveries(harness, peers, expected);
}

TEST(NetworkThreadTest, LargestRouteDatagramFillsTheReceiveBuffer) {
  ChannelHarness harness(100, 1);
  ASSERT_TRUE(harness.started());
  Peers peers = MakePeers(harness, 100);
  ASSERT_TRUE(AllOk(peers));
  for (int i = 0; i < 100; ++i) JoinInOrder(peers, {i});
  harness.Add('V', 9387, 1);
  harness.Add('V', 9387, 2);
  ASSERT_TRUE(harness.WaitForPass());
  std::optional<std::vector<std::vector<uint8_t>>> got = peers[0]->Sync();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].size(), protocol::DatagramMax);
  std::optional<ReceivedRoute> route = testing::ParseReceivedRoute((*got)[0]);
  ASSERT_TRUE(route);
  ASSERT_EQ(route->peers.size(), 99u);
  for (int i = 0; i < 99; ++i) EXPECT_EQ(route->peers[i], peers[99 - i]->peer());
}

// ---- Resending and acknowledgements ----

TEST(NetworkThreadTest, UnacknowledgedSlotGoesToTheNextHeadOnlyAfterMoreThanASecond) {
  ChannelHarness harness(2, 1);
  ASSERT_TRUE(harness.started());
  Peers peers = MakePeers(harness, 2);
  ASSERT_TRUE(AllOk(peers));
  JoinInOrder(peers, {0, 1});
  harness.Add('V', 100, 1);
  harness.Add('V', 9387, 2);  // closes the slot of sample 1
  ExpectDeliveries(harness, peers, {{0, 1, {1}}});

  ASSERT_TRUE(harness.Advance(1000));
  ExpectDeliveries(harness, peers, {});
  ASSERT_TRUE(harness.Advance(1));
  ExpectDeliveries(harness, peers, {{1, 1, {0}}});
  ASSERT_TRUE(harness.Advance(1000));
  ExpectDeliveries(harness, peers, {});
  ASSERT_TRUE(harness.Advance(1));
  ExpectDeliveries(harness, peers, {{0, 1, {1}}});

  // Once the route acknowledged it, it never gets the slot again.
  peers[0]->Ack(AckOfVideoSample(1));
  ASSERT_TRUE(peers[0]->Sync());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(harness.Advance(1001));
    ExpectDeliveries(harness, peers, {});
  }
}

struct AckCase {
  std::string name;
  int sender;  // 0: member of route 0, 1: member of route 1, 2: not a member
  std::vector<uint8_t> datagram;
  std::vector<Delivery> resent;  // after more than a second
};

TEST(NetworkThreadTest, AcknowledgementMarksOnlyItsRouteAndOnlyAClosedSlot) {
  std::vector<uint8_t> sevenBytes = AckOfVideoSample(1);
  sevenBytes.push_back(0);
  const AckCase cases[] = {
      {"MemberOfRouteZero", 0, AckOfVideoSample(1), {{1, 1, {}}}},
      {"MemberOfRouteOne", 1, AckOfVideoSample(1), {{0, 1, {}}}},
      {"Stranger", 2, AckOfVideoSample(1), {{0, 1, {}}, {1, 1, {}}}},
      {"NoSuchSlot", 0, AckOfVideoSample(77), {{0, 1, {}}, {1, 1, {}}}},
      {"TheOpenSlot", 0, AckOfVideoSample(3), {{0, 1, {}}, {1, 1, {}}}},
      {"SevenBytes", 0, sevenBytes, {{0, 1, {}}, {1, 1, {}}}},
      {"FiveBytes", 0, {1, 1, 1, 0, 0}, {{0, 1, {}}, {1, 1, {}}}},
  };
  for (const AckCase& test : cases) {
    SCOPED_TRACE(test.name);
    ChannelHarness harness(1, 2);
    ASSERT_TRUE(harness.started());
    Peers peers = MakePeers(harness, 3);
    ASSERT_TRUE(AllOk(peers));
    JoinInOrder(peers, {0, 1});  // route 0, route 1
    harness.Add('V', 100, 1);
    harness.Add('V', 100, 2);
    harness.clock().Advance(500);
    harness.Add('V', 100, 3);  // the slot of samples 1 and 2 closes; sample 3 is open
    ExpectDeliveries(harness, peers, {{0, 1, {}}, {1, 1, {}}});
    peers[test.sender]->Send(test.datagram);
    ASSERT_TRUE(peers[test.sender]->Sync());

    ASSERT_TRUE(harness.Advance(1001));
    ExpectDeliveries(harness, peers, test.resent);
    // The open slot, once closed, goes to both routes: acknowledging it while it was open
    // marked nothing.
    harness.clock().Advance(500);
    harness.Add('V', 100, 4);
    ExpectDeliveries(harness, peers, {{0, 3, {}}, {1, 3, {}}});

    harness.StopThread();
    EXPECT_EQ(harness.Members().size(), 2u) << "an acknowledgement never adds a client";
  }
}

// A slot reused for new samples answers no more to the old acknowledgement, but the
// acknowledgement still shows that its sender is alive.
TEST(NetworkThreadTest, AcknowledgementOfAReusedSlotMarksNothingButKeepsTheClientAlive) {
  ChannelHarness harness(1, 1);
  ASSERT_TRUE(harness.started());
  Peers peers = MakePeers(harness, 1);
  ASSERT_TRUE(AllOk(peers));
  JoinInOrder(peers, {0});  // last active at kStartTick

  // Thirteen small samples closing one another by age: sample 13 reuses slot 0.
  for (uint32_t k = 0; k < 13; ++k) {
    harness.clock().Set(kStartTick + 500 * k);
    harness.Add('V', 100, k + 1);
    if (k % 4 == 3) {
      ASSERT_TRUE(harness.WaitForPass());
      ASSERT_TRUE(peers[0]->Sync());
    }
  }
  ASSERT_TRUE(harness.WaitForPass());
  ASSERT_TRUE(peers[0]->Sync());

  harness.clock().Set(kStartTick + 40000);
  peers[0]->Ack(AckOfVideoSample(1));  // slot 0 holds sample 13 now
  ASSERT_TRUE(peers[0]->Sync());

  // 60000 ms after the join but 20000 after the acknowledgement: the client is alive, and the
  // slot of sample 13 goes to it when it closes.
  harness.clock().Set(kStartTick + 60000);
  harness.Add('V', 100, 14);
  ASSERT_TRUE(harness.WaitForPass());
  std::optional<std::vector<ReceivedRoute>> got = peers[0]->SyncRoutes();
  ASSERT_TRUE(got);
  bool sample13 = false;
  for (const ReceivedRoute& route : *got) {
    protocol::SampleChunk first;
    ASSERT_TRUE(protocol::ReadChunkHeader(route.content, &first));
    if (first.TypeAndIndex == 13) sample13 = true;
    EXPECT_TRUE(route.peers.empty());
  }
  EXPECT_TRUE(sample13) << "the reused slot was not sent";
  harness.StopThread();
  EXPECT_EQ(harness.Members().size(), 1u);
}

// ---- Expiry ----

constexpr uint32_t kSilent = 50001;  // ms since the last JoinRequest or SlotAck
constexpr uint32_t kJustAlive = 50000;
constexpr uint32_t kAlive = 10;

struct ExpiryCase {
  std::string name;
  int32_t rotation;             // of the route when slot 1 is sent
  uint32_t silence[3];          // of A, B, C (positions 1 to 3)
  std::vector<Delivery> first;  // slot 1
  std::vector<int> left;        // the route afterwards, in order
  bool newcomer;                // D (peer 3) joins after slot 1
  std::vector<Delivery> next;   // what the next closing brings
};

TEST(NetworkThreadTest, SilentMembersAreDroppedWhenTheirRouteIsSent) {
  // clang-format off
  const ExpiryCase cases[] = {
      // name, rotation, silence of A B C, slot 1, route after it, newcomer, slot 2
      {"SilentHeadPassesToTheNextLiveMember", 0, {kSilent, kAlive, kAlive},
       {{1, 1, {2}}}, {1, 2}, false, {{2, 2, {1}}}},
      {"SilentLastHeadPassesToTheFirstLiveMember", 2, {kAlive, kAlive, kSilent},
       {{0, 1, {1}}}, {0, 1}, false, {{1, 2, {0}}}},
      {"SilentLastHeadAndSilentFirstMember", 2, {kSilent, kAlive, kSilent},
       {{1, 1, {}}}, {1}, false, {{1, 2, {}}}},
      {"SilentMiddleHead", 1, {kAlive, kSilent, kAlive},
       {{2, 1, {0}}}, {0, 2}, false, {{0, 2, {2}}}},
      {"SilentMembersAfterTheHead", 0, {kAlive, kSilent, kSilent},
       {{0, 1, {}}}, {0}, false, {{0, 2, {}}}},
      {"SilentMemberBeforeAMiddleHead", 1, {kSilent, kAlive, kAlive},
       {{1, 1, {2}}}, {1, 2}, false, {{2, 2, {1}}}},
      {"SilentMemberBeforeTheHead", 2, {kSilent, kAlive, kAlive},
       {{2, 1, {1}}}, {1, 2}, false, {{1, 2, {2}}}},
      {"FiftySecondsIsNotYetSilence", 0, {kJustAlive, kJustAlive, kJustAlive},
       {{0, 1, {2, 1}}}, {0, 1, 2}, false, {{1, 2, {2, 0}}}},
      {"AllSilentEmptiesTheRouteAndSendsNothing", 0, {kSilent, kSilent, kSilent},
       {}, {}, true, {{3, 1, {}}, {3, 2, {}}}},
  };
  // clang-format on
  const uint32_t sendTick = kStartTick + 100000;
  for (const ExpiryCase& test : cases) {
    SCOPED_TRACE(test.name);
    ChannelHarness harness(3, 1);
    ASSERT_TRUE(harness.started());
    Peers peers = MakePeers(harness, 4);
    ASSERT_TRUE(AllOk(peers));
    // No slot is closed yet, so nothing is sent and nobody expires while the joins go in.
    for (int i = 0; i < 3; ++i) {
      harness.clock().Set(sendTick - test.silence[i]);
      JoinInOrder(peers, {i});
    }
    harness.StopThread();
    harness.channel().rotation[0] = test.rotation;
    harness.StartThread();

    harness.clock().Set(sendTick);
    harness.Add('V', 100, 1);
    harness.Add('V', 9387, 2);  // closes the slot of sample 1
    ExpectDeliveries(harness, peers, test.first);

    harness.StopThread();
    std::vector<net::SocketAddress> left;
    for (const TableMember& member : harness.Members()) left.push_back(member.client);
    std::vector<net::SocketAddress> expectedLeft;
    for (int i : test.left) expectedLeft.push_back(peers[i]->address());
    EXPECT_EQ(left, expectedLeft);
    harness.StartThread();

    if (test.newcomer) JoinInOrder(peers, {3});
    harness.Add('V', 9387, 3);  // closes the slot of sample 2
    ExpectDeliveries(harness, peers, test.next);
  }
}

TEST(NetworkThreadTest, NobodyExpiresWhileNoSlotIsSent) {
  ChannelHarness harness(2, 1);
  ASSERT_TRUE(harness.started());
  Peers peers = MakePeers(harness, 2);
  ASSERT_TRUE(AllOk(peers));
  JoinInOrder(peers, {0, 1});
  ASSERT_TRUE(harness.Advance(200000));
  ASSERT_TRUE(harness.WaitForPass());
  harness.StopThread();
  EXPECT_EQ(harness.Members().size(), 2u);
  harness.StartThread();

  // The first slot to their route finds both silent.
  harness.Add('V', 100, 1);
  harness.Add('V', 9387, 2);
  ExpectDeliveries(harness, peers, {});
  harness.StopThread();
  EXPECT_TRUE(harness.Members().empty());
}

}  // namespace
}  // namespace velmora::server
