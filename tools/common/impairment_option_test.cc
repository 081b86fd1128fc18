/*
 * Tests that every impairment item is read in any order, and that each malformed list returns
 * false with the config and seed exactly as they were before the call.
 */
#include "tools/common/impairment_option.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace velmora::tools {
namespace {

TEST(ImpairmentOptionTest, EveryItemIsTakenInAnyOrder) {
  net::ImpairmentConfig config;
  uint64_t seed = 1;
  // The order is the reverse of the one the header shows, and the seed is overwritten from its
  // initial 1.
  ASSERT_TRUE(
      ParseImpairmentOption("seed=7,delay=5-30,reorder=0.02,dup=0.5,drop=0.1", &config, &seed));
  EXPECT_DOUBLE_EQ(config.dropRate, 0.1);
  EXPECT_DOUBLE_EQ(config.duplicateRate, 0.5);
  EXPECT_DOUBLE_EQ(config.reorderRate, 0.02);
  EXPECT_EQ(config.minDelayMs, 5u);
  EXPECT_EQ(config.maxDelayMs, 30u);
  EXPECT_EQ(seed, 7u);
}

TEST(ImpairmentOptionTest, AWrongListChangesNothing) {
  // "drop=0.1,,dup=0.1" fails only after drop has already parsed, so it shows that nothing is
  // written back early.
  const std::vector<std::string> cases = {
      "",
      "drop",
      "drop=",
      "drop=1.5",
      "drop=-0.1",
      "dup=x",
      "delay=30-5",
      "delay=5",
      "delay=0-60001",
      "seed=-1",
      "loss=0.1",
      "drop=0.1,,dup=0.1",
      "drop=0.1,colour=red",
  };
  for (const std::string& text : cases) {
    net::ImpairmentConfig config;
    config.dropRate = 0.25;
    uint64_t seed = 3;
    EXPECT_FALSE(ParseImpairmentOption(text, &config, &seed)) << text;
    EXPECT_DOUBLE_EQ(config.dropRate, 0.25) << text;
    EXPECT_EQ(seed, 3u) << text;
  }
}

}  // namespace
}  // namespace velmora::tools
