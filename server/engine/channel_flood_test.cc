// A running channel under a flood of random datagrams from many clients, with valid joins,
// leaves and acknowledgements mixed in, while both streaming threads add samples and time
// jumps ahead. Afterwards the channel must still answer, and its table and ring must be sound.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/sample_chunk.h"
#include "server/engine/broadcast_channel.h"
#include "server/engine/testing/channel_harness.h"
#include "server/engine/testing/test_peer.h"

namespace velmora::server {
namespace {

using testing::ChannelHarness;
using testing::TableMember;
using testing::TestPeer;

constexpr int kRoutes = 3;
constexpr int kPerRoute = 4;
constexpr int kSenders = 24;
constexpr int kDatagrams = 10000;
constexpr int kSamplesPerStream = 300;

// Sample sizes around every boundary of the packing, including the dropped ones.
size_t RandomSampleSize(std::mt19937& random) {
  static const size_t kSizes[] = {0,    1,     14,    4000,  9373,   9386,   9387,
                                  9388, 18774, 20000, 93870, 103257, 103258, 500000};
  std::uniform_int_distribution<size_t> pick(0, std::size(kSizes));
  const size_t choice = pick(random);
  if (choice < std::size(kSizes)) return kSizes[choice];
  return std::uniform_int_distribution<size_t>(1, 3000)(random);
}

// Adds samples of one stream; returns how many the channel must have numbered.
int32_t Stream(ChannelHarness& harness, char tag, uint32_t seed) {
  std::mt19937 random(seed);
  int32_t accepted = 0;
  for (int i = 0; i < kSamplesPerStream; ++i) {
    const size_t size = RandomSampleSize(random);
    const std::vector<uint8_t> bytes = testing::SampleBytes(size, seed + i);
    harness.Add(tag, bytes, {(random() & 1) != 0, (random() & 2) != 0, (random() & 4) != 0});
    if (size >= 1 && size <= protocol::MaxSampleSize) ++accepted;
    if (i % 16 == 0) std::this_thread::yield();
  }
  return accepted;
}

std::vector<uint8_t> RandomDatagram(std::mt19937& random, ChannelHarness& harness) {
  auto byte = [&] { return static_cast<uint8_t>(random()); };
  std::vector<uint8_t> datagram;
  const int kind = std::uniform_int_distribution<int>(0, 99)(random);
  if (kind < 35) {  // noise of any length a client could send us
    datagram.resize(std::uniform_int_distribution<size_t>(0, protocol::DatagramMax)(random));
    for (uint8_t& b : datagram) b = byte();
  } else if (kind < 40) {  // longer than any datagram of ours
    datagram.resize(
        std::uniform_int_distribution<size_t>(protocol::DatagramMax + 1, 30000)(random));
    for (uint8_t& b : datagram) b = byte();
  } else if (kind < 58) {
    datagram = {protocol::JoinRequestCommand};
  } else if (kind < 65) {
    datagram = {protocol::LeaveNoticeCommand};
  } else if (kind < 69) {
    datagram = {protocol::MediaTypesRequestCommand};
  } else if (kind < 76) {
    datagram = {byte()};
  } else if (kind < 84) {
    datagram = {byte(), byte(), byte(), byte(), byte(), byte()};
  } else if (kind < 96) {  // an acknowledgement of whatever a slot holds now
    const testing::SlotSnapshot slot = harness.SnapshotOf(static_cast<int>(random() % kSlotCount));
    datagram.assign(slot.content.begin(),
                    slot.content.begin() + std::min<size_t>(6, slot.content.size()));
    datagram.resize(protocol::SlotAckSize, 0);
  } else {  // near-commands and near-acknowledgements
    datagram.resize(random() % 2 == 0 ? 2 : 5 + 2 * (random() % 2));
    for (uint8_t& b : datagram) b = byte();
  }
  return datagram;
}

TEST(ChannelFloodTest, RandomTrafficLeavesTheChannelAnsweringAndItsStateSound) {
  ChannelHarness harness(kPerRoute, kRoutes);
  ASSERT_TRUE(harness.started());
  std::vector<std::unique_ptr<net::UdpSocket>> senders;
  std::set<std::pair<uint32_t, uint16_t>> senderAddresses;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(net::testing::BoundLoopbackSocket());
    ASSERT_TRUE(senders.back());
    std::optional<net::SocketAddress> local = senders.back()->LocalAddress();
    ASSERT_TRUE(local);
    senderAddresses.insert({local->address, local->port});
  }

  int32_t videoAccepted = 0;
  int32_t audioAccepted = 0;
  std::thread video([&] { videoAccepted = Stream(harness, 'V', 1000); });
  std::thread audio([&] { audioAccepted = Stream(harness, 'A', 2000); });

  std::mt19937 random(20240613);
  const net::SocketAddress server = harness.address();
  for (int i = 0; i < kDatagrams; ++i) {
    const std::vector<uint8_t> datagram = RandomDatagram(random, harness);
    net::UdpSocket& sender = *senders[random() % kSenders];
    sender.SendTo(datagram.data(), datagram.size(), server);
    if (i % 97 == 0) {
      // Time jumps, sometimes past the resend time, sometimes past the silence limit.
      harness.clock().Advance(std::uniform_int_distribution<uint32_t>(0, 70000)(random));
    }
    if (i % 251 == 0) {
      for (auto& socket : senders) {  // keep their queues from filling up for good
        uint8_t sink[protocol::DatagramMax];
        while (socket->ReceiveFrom(sink, sizeof sink, nullptr) >= 0) {
        }
      }
    }
  }
  video.join();
  audio.join();

  // Still answering, once the flood's backlog is drained (a request sent into a full queue
  // would be lost like any datagram).
  ASSERT_TRUE(harness.WaitForPass());
  TestPeer probe(server, harness.expectedReply());
  ASSERT_TRUE(probe.ok());
  ASSERT_TRUE(probe.Sync());
  ASSERT_TRUE(harness.WaitForPass());
  harness.StopThread();

  // The table: within capacity, each route within its size, one record per client, every
  // record one of the senders, the two indexes agreeing.
  const std::vector<TableMember> members = harness.Members();
  EXPECT_LE(members.size(), static_cast<size_t>(kRoutes * kPerRoute));
  std::set<std::pair<uint32_t, uint16_t>> seen;
  int perRoute[kRoutes] = {};
  int32_t previousGroup = 0;
  for (const TableMember& member : members) {
    ASSERT_GE(member.group, 0);
    ASSERT_LT(member.group, kRoutes);
    EXPECT_GE(member.group, previousGroup) << "the Group order is sorted by route";
    previousGroup = member.group;
    ++perRoute[member.group];
    const std::pair<uint32_t, uint16_t> key{member.client.address, member.client.port};
    EXPECT_TRUE(seen.insert(key).second) << "two records of one client";
    EXPECT_TRUE(senderAddresses.count(key)) << "a record of nobody who joined";
    EXPECT_GT(harness.channel().clients->Find(member.client), 0);
  }
  for (int route = 0; route < kRoutes; ++route) EXPECT_LE(perRoute[route], kPerRoute);

  // The ring: every slot within its size and made of whole, well-formed chunks.
  for (int s = 0; s < kSlotCount; ++s) {
    const testing::SlotSnapshot slot = harness.SnapshotOf(s);
    EXPECT_LE(slot.content.size(), protocol::SlotContentMax);
    std::optional<std::vector<testing::ChunkInSlot>> chunks = testing::ChunksOf(slot.content);
    ASSERT_TRUE(chunks) << "slot " << s;
    for (const testing::ChunkInSlot& chunk : *chunks) {
      EXPECT_TRUE(protocol::IsWellFormedChunk(chunk.header)) << "slot " << s;
    }
  }
  EXPECT_EQ(harness.channel().videoCount, videoAccepted);
  EXPECT_EQ(harness.channel().audioCount, audioAccepted);
}

}  // namespace
}  // namespace velmora::server
