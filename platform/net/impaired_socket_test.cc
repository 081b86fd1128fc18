#include "platform/net/impaired_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>
#include <vector>

#include "platform/net/testing/loopback.h"

namespace velmora::net {
namespace {

using testing::BoundLoopbackSocket;
using testing::ReceiveNumber;
using testing::SendNumber;

// How many datagrams in all arrive once the first i + 1 of `count` have been sent, replaying the
// decisions of `config` and `seed`, for settings whose held-back datagrams go out on their own.
std::vector<size_t> CumulativeCopies(const ImpairmentConfig& config, uint64_t seed,
                                     uint32_t count) {
  Impairment replay(config, seed);
  std::vector<size_t> arrivals;
  size_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    total += static_cast<size_t>(replay.Next().copies);
    arrivals.push_back(total);
  }
  return arrivals;
}

class ImpairedSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver_ = BoundLoopbackSocket();
    ASSERT_TRUE(receiver_);
    std::optional<SocketAddress> local = receiver_->LocalAddress();
    ASSERT_TRUE(local);
    to_ = *local;
  }

  std::unique_ptr<ImpairedSocket> Sender(const ImpairmentConfig& config, uint64_t seed) {
    std::unique_ptr<UdpSocket> inner = OpenSystemUdpSocket();
    if (!inner) return nullptr;
    return std::make_unique<ImpairedSocket>(std::move(inner), config, seed);
  }

  // Takes every datagram that waits now, without waiting for more.
  void DrainInto(std::vector<uint32_t>* arrived) {
    while (receiver_->IsReadable()) {
      std::optional<uint32_t> number = ReceiveNumber(*receiver_, 0);
      if (number) arrived->push_back(*number);
    }
  }

  // Sends the numbers 0..n-1, where n = arrivalsAfter.size() and arrivalsAfter[i] is how many
  // datagrams in all are bound to arrive once 0..i have been sent. Every 25 sends it waits for
  // those, so that the receive queue never overflows whatever the delays; at the end it takes
  // whatever else is waiting, so that surplus datagrams show up too.
  std::vector<uint32_t> SendAndCollect(UdpSocket& sender,
                                       const std::vector<size_t>& arrivalsAfter) {
    std::vector<uint32_t> arrived;
    const uint32_t count = static_cast<uint32_t>(arrivalsAfter.size());
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(SendNumber(sender, i, to_), 4);
      DrainInto(&arrived);
      if (i % 25 != 24 && i + 1 != count) continue;
      while (arrived.size() < arrivalsAfter[i]) {
        std::optional<uint32_t> number = ReceiveNumber(*receiver_);
        if (!number) return arrived;  // the test then fails on what arrived
        arrived.push_back(*number);
      }
    }
    DrainInto(&arrived);
    return arrived;
  }

  std::unique_ptr<UdpSocket> receiver_;
  SocketAddress to_;
};

// The same settings and seed replayed without a network say exactly what must arrive.
TEST_F(ImpairedSocketTest, DeliversExactlyWhatTheDecisionsSay) {
  const ImpairmentConfig configs[] = {
      {.dropRate = 0.25},
      {.duplicateRate = 0.3},
      {.dropRate = 0.2, .duplicateRate = 0.2},
      {.dropRate = 0.1, .duplicateRate = 0.1, .reorderRate = 0.2, .maxHoldMs = 5},
      {.dropRate = 0.1, .duplicateRate = 0.2, .minDelayMs = 1, .maxDelayMs = 15},
  };
  constexpr uint32_t kCount = 400;
  constexpr uint64_t kSeed = 42;
  for (size_t c = 0; c < std::size(configs); ++c) {
    SCOPED_TRACE("config " + std::to_string(c));
    Impairment replay(configs[c], kSeed);
    std::map<uint32_t, int> expected;
    for (uint32_t i = 0; i < kCount; ++i) {
      int copies = replay.Next().copies;
      if (copies > 0) expected[i] = copies;
    }

    std::unique_ptr<ImpairedSocket> sender = Sender(configs[c], kSeed);
    ASSERT_TRUE(sender);
    std::vector<uint32_t> arrived =
        SendAndCollect(*sender, CumulativeCopies(configs[c], kSeed, kCount));
    std::map<uint32_t, int> got;
    for (uint32_t number : arrived) ++got[number];
    EXPECT_EQ(got, expected);

    const ImpairmentConfig& config = configs[c];
    if (config.reorderRate == 0 && config.maxDelayMs == 0) {
      EXPECT_TRUE(std::is_sorted(arrived.begin(), arrived.end()));
    }
  }
}

TEST_F(ImpairedSocketTest, DropRateIsNearTheConfiguredProbability) {
  constexpr uint32_t kCount = 2000;
  constexpr double kDrop = 0.2;
  const std::vector<size_t> arrivals = CumulativeCopies({.dropRate = kDrop}, 2024, kCount);

  std::unique_ptr<ImpairedSocket> sender = Sender({.dropRate = kDrop}, 2024);
  ASSERT_TRUE(sender);
  std::vector<uint32_t> arrived = SendAndCollect(*sender, arrivals);
  ASSERT_EQ(arrived.size(), arrivals.back());
  const double sigma = std::sqrt(kCount * kDrop * (1 - kDrop));  // about 18
  EXPECT_NEAR(static_cast<double>(kCount - arrived.size()), kCount * kDrop, 5 * sigma);
}

TEST_F(ImpairedSocketTest, DuplicatedDatagramsArriveTwice) {
  std::unique_ptr<ImpairedSocket> sender = Sender({.duplicateRate = 1}, 1);
  ASSERT_TRUE(sender);
  std::vector<uint32_t> arrived =
      SendAndCollect(*sender, CumulativeCopies({.duplicateRate = 1}, 1, 50));
  std::vector<uint32_t> twice;
  for (uint32_t i = 0; i < 50; ++i) twice.insert(twice.end(), {i, i});
  EXPECT_EQ(arrived, twice);
}

TEST_F(ImpairedSocketTest, DelayedDatagramsWaitAtLeastTheMinimum) {
  constexpr uint32_t kMinDelayMs = 150;
  std::unique_ptr<ImpairedSocket> sender =
      Sender({.minDelayMs = kMinDelayMs, .maxDelayMs = 250}, 11);
  ASSERT_TRUE(sender);
  std::map<uint32_t, std::chrono::steady_clock::time_point> sentAt;
  for (uint32_t i = 0; i < 5; ++i) {
    sentAt[i] = std::chrono::steady_clock::now();
    ASSERT_EQ(SendNumber(*sender, i, to_), 4);
  }
  for (int n = 0; n < 5; ++n) {
    std::optional<uint32_t> number = ReceiveNumber(*receiver_);
    const auto arrivedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(number);
    ASSERT_TRUE(sentAt.count(*number)) << *number;
    // A lower bound only: a slow machine can only make the wait longer.
    EXPECT_GE(arrivedAt - sentAt[*number], std::chrono::milliseconds(kMinDelayMs)) << *number;
    sentAt.erase(*number);
  }
  EXPECT_TRUE(sentAt.empty());
}

// Reordering alone decides the order completely: each held-back datagram goes out right after
// the next one that is not held back. The hold limit is set far beyond any test run, so the
// order does not depend on timing, and the last datagram sent is one that is not held back.
TEST_F(ImpairedSocketTest, ReorderChangesTheOrderButLosesNothing) {
  const ImpairmentConfig config{.reorderRate = 0.3, .maxHoldMs = 600000};
  Impairment replay(config, 77);
  std::vector<uint32_t> expected, held;
  std::vector<size_t> arrivalsAfter;
  uint32_t count = 0;
  while (count < 300 || !held.empty()) {
    if (replay.Next().heldBack) {
      held.push_back(count);
    } else {
      expected.push_back(count);
      expected.insert(expected.end(), held.begin(), held.end());
      held.clear();
    }
    arrivalsAfter.push_back(expected.size());
    ++count;
  }

  std::unique_ptr<ImpairedSocket> sender = Sender(config, 77);
  ASSERT_TRUE(sender);
  std::vector<uint32_t> arrived = SendAndCollect(*sender, arrivalsAfter);
  EXPECT_EQ(arrived, expected);
  EXPECT_FALSE(std::is_sorted(arrived.begin(), arrived.end()));
  std::sort(arrived.begin(), arrived.end());
  std::vector<uint32_t> all(count);
  std::iota(all.begin(), all.end(), 0u);
  EXPECT_EQ(arrived, all);
}

TEST_F(ImpairedSocketTest, HeldBackDatagramGoesOutAloneAfterItsHold) {
  std::unique_ptr<ImpairedSocket> sender = Sender({.reorderRate = 1, .maxHoldMs = 20}, 3);
  ASSERT_TRUE(sender);
  ASSERT_EQ(SendNumber(*sender, 5, to_), 4);
  EXPECT_EQ(ReceiveNumber(*receiver_), 5u);
}

TEST_F(ImpairedSocketTest, CloseSendsWhatIsStillQueuedOrHeld) {
  std::unique_ptr<ImpairedSocket> delayed = Sender({.minDelayMs = 600000, .maxDelayMs = 600000}, 1);
  std::unique_ptr<ImpairedSocket> held = Sender({.reorderRate = 1, .maxHoldMs = 600000}, 1);
  ASSERT_TRUE(delayed && held);
  ASSERT_EQ(SendNumber(*delayed, 1, to_), 4);
  ASSERT_EQ(SendNumber(*held, 2, to_), 4);
  delayed->Close();
  held.reset();

  std::vector<uint32_t> arrived;
  for (int n = 0; n < 2; ++n) {
    std::optional<uint32_t> number = ReceiveNumber(*receiver_);
    ASSERT_TRUE(number);
    arrived.push_back(*number);
  }
  EXPECT_EQ(arrived, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(SendNumber(*delayed, 3, to_), -1);
}

TEST_F(ImpairedSocketTest, FactoryGivesEachSocketItsOwnRepeatablePattern) {
  SystemSocketFactory system;
  const ImpairmentConfig config{.dropRate = 0.3, .duplicateRate = 0.3};
  auto patternsOf = [&](uint64_t seed) {
    ImpairedSocketFactory factory(&system, config, seed);
    std::vector<std::vector<uint32_t>> patterns;
    for (int s = 0; s < 2; ++s) {
      std::unique_ptr<UdpSocket> socket = factory.CreateUdpSocket();
      EXPECT_TRUE(socket);
      if (!socket) return patterns;
      // Without delays every copy is on the wire when SendTo returns: a sentinel from an
      // unimpaired socket marks the end.
      std::vector<uint32_t> arrived;
      for (uint32_t i = 0; i < 200; ++i) {
        SendNumber(*socket, i, to_);
        DrainInto(&arrived);
      }
      std::unique_ptr<UdpSocket> plain = system.CreateUdpSocket();
      SendNumber(*plain, 0xFFFFFFFF, to_);
      while (true) {
        std::optional<uint32_t> number = ReceiveNumber(*receiver_);
        if (!number || *number == 0xFFFFFFFF) break;
        arrived.push_back(*number);
      }
      patterns.push_back(arrived);
    }
    return patterns;
  };

  std::vector<std::vector<uint32_t>> first = patternsOf(9), again = patternsOf(9),
                                     other = patternsOf(10);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first, again);
  EXPECT_NE(first[0], first[1]);
  EXPECT_NE(first, other);
}

}  // namespace
}  // namespace velmora::net
