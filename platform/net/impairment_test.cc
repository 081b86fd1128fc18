/*
 * Checks Impairment without sockets, by statistics and replay. Over many draws, each rate lands
 * near its probability and delays cover exactly min..max. Equal seeds repeat the same decisions,
 * changing the drop rate leaves the other draws in place, and out-of-range settings clamp to fixed
 * outcomes.
 */
#include "platform/net/impairment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::net {
namespace {

// Compares the second delay too, since it is drawn even when there is only one copy.
bool SameDecision(const ImpairmentDecision& a, const ImpairmentDecision& b) {
  return a.copies == b.copies && a.heldBack == b.heldBack && a.delayMs[0] == b.delayMs[0] &&
         a.delayMs[1] == b.delayMs[1];
}

TEST(ImpairmentTest, RatesComeOutNearTheirProbabilities) {
  const ImpairmentConfig configs[] = {
      {.dropRate = 0.2},
      {.duplicateRate = 0.35},
      {.reorderRate = 0.1},
      {.dropRate = 0.5, .duplicateRate = 0.5, .reorderRate = 0.5},
      {.dropRate = 0.01, .duplicateRate = 0.9, .reorderRate = 0.99},
  };
  constexpr int kDraws = 100000;
  for (const ImpairmentConfig& config : configs) {
    Impairment impairment(config, 1234);
    int dropped = 0, duplicated = 0, held = 0, kept = 0;
    for (int i = 0; i < kDraws; ++i) {
      ImpairmentDecision d = impairment.Next();
      if (d.copies == 0) {
        ++dropped;
        EXPECT_FALSE(d.heldBack);
        continue;
      }
      ++kept;
      if (d.copies == 2) ++duplicated;
      if (d.heldBack) ++held;
    }
    // Six standard deviations either way: a correct generator essentially never fails this,
    // while a wrong rate (or a biased or stuck generator) lands far outside.
    auto expectNear = [](int count, int trials, double p, const char* what) {
      // Binomial standard deviation. For example, 100000 draws at p 0.2 give sigma = sqrt(16000) ≈
      // 126, so the window is about ±760.
      const double sigma = std::sqrt(trials * p * (1 - p));
      // The +1 gives a width of 1 when p is 0 and sigma is 0, as for the drop rate of the second
      // config.
      EXPECT_NEAR(count, trials * p, 6 * sigma + 1) << what << " p=" << p;
    };
    expectNear(dropped, kDraws, config.dropRate, "dropped");
    // Duplication and hold-back only apply to kept datagrams, so their trial count is kept, not
    // kDraws.
    expectNear(duplicated, kept, config.duplicateRate, "duplicated");
    expectNear(held, kept, config.reorderRate, "held back");
  }
}

TEST(ImpairmentTest, DelaysSpanTheWholeRangeAndNoMore) {
  Impairment impairment({.minDelayMs = 5, .maxDelayMs = 9}, 99);
  // Indexed by the delay itself; only slots 5 through 9 are ever filled.
  int seen[10] = {};
  for (int i = 0; i < 10000; ++i) {
    ImpairmentDecision d = impairment.Next();
    for (uint32_t delay : d.delayMs) {
      ASSERT_GE(delay, 5u);
      ASSERT_LE(delay, 9u);
      ++seen[delay];
    }
  }
  // 10000 decisions yield 20000 delays, about 4000 per value, so 3000 leaves a wide margin.
  for (int delay = 5; delay <= 9; ++delay) EXPECT_GT(seen[delay], 3000) << delay;
}

TEST(ImpairmentTest, SameSeedGivesTheSameDecisionsAndAnotherSeedDoesNot) {
  const ImpairmentConfig config{.dropRate = 0.3,
                                .duplicateRate = 0.3,
                                .reorderRate = 0.3,
                                .minDelayMs = 0,
                                .maxDelayMs = 100};
  Impairment first(config, 7), again(config, 7), other(config, 8);
  int differences = 0;
  for (int i = 0; i < 1000; ++i) {
    ImpairmentDecision a = first.Next();
    ASSERT_TRUE(SameDecision(a, again.Next())) << i;
    if (!SameDecision(a, other.Next())) ++differences;
  }
  // With 101 possible delays per copy, chance agreement between seeds is rare, so more than 900 of
  // 1000 must differ.
  EXPECT_GT(differences, 900);
}

TEST(ImpairmentTest, ChangingOneRateLeavesTheOtherEffectsOfASeedAlone) {
  Impairment lossy({.dropRate = 0.5, .duplicateRate = 0.3, .maxDelayMs = 50}, 5);
  Impairment clean({.dropRate = 0, .duplicateRate = 0.3, .maxDelayMs = 50}, 5);
  for (int i = 0; i < 1000; ++i) {
    ImpairmentDecision a = lossy.Next();
    ImpairmentDecision b = clean.Next();
    ASSERT_EQ(a.delayMs[0], b.delayMs[0]);
    // Both instances draw the same duplicate number, so whenever lossy keeps a datagram its copy
    // count must match clean's.
    if (a.copies != 0) {
      ASSERT_EQ(a.copies, b.copies) << i;
    }
  }
}

TEST(ImpairmentTest, SettingsOutOfRangeAreClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    ImpairmentConfig config;
    int copies;
    bool heldBack;
    uint32_t delay;
  };
  // A drop rate of 1.5 becomes 1, so everything drops. A drop of -1 and a duplicate of 7 become 0
  // and 1, giving 2 copies. NaN rates become 0. Min 40 with max 10 fixes the delay at 40.
  const Case cases[] = {
      {{.dropRate = 1.5}, 0, false, 0},
      {{.dropRate = -1, .duplicateRate = 7}, 2, false, 0},
      {{.dropRate = nan, .duplicateRate = nan, .reorderRate = nan}, 1, false, 0},
      {{.reorderRate = 1}, 1, true, 0},
      {{.minDelayMs = 40, .maxDelayMs = 10}, 1, false, 40},
      {{.minDelayMs = 0xFFFFFFFF, .maxDelayMs = 0xFFFFFFFF}, 1, false, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    Impairment impairment(c.config, 3);
    for (int i = 0; i < 100; ++i) {
      ImpairmentDecision d = impairment.Next();
      ASSERT_EQ(d.copies, c.copies);
      ASSERT_EQ(d.heldBack, c.heldBack);
      ASSERT_EQ(d.delayMs[0], c.delay);
      ASSERT_EQ(d.delayMs[1], c.delay);
    }
  }
  // config() reports the maximum after it was raised to the minimum.
  EXPECT_EQ(Impairment({.minDelayMs = 40, .maxDelayMs = 10}, 0).config().maxDelayMs, 40u);
}

}  // namespace
}  // namespace velmora::net
