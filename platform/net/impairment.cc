/*
 * Turns settings and a seed into a repeatable stream of per-datagram decisions. The constructor
 * clamps the settings once. Each Next() advances a 64-bit counter generator, draws three unit
 * numbers and two delays, and derives the copy count and hold-back from them.
 */
#include "platform/net/impairment.h"

#include <algorithm>
#include <cmath>

namespace velmora::net {
namespace {

double ClampRate(double rate) {
  // std::clamp would pass NaN through unchanged, so NaN is mapped to 0 here first.
  if (std::isnan(rate)) return 0;
  return std::clamp(rate, 0.0, 1.0);
}

ImpairmentConfig Clamped(ImpairmentConfig config) {
  config.dropRate = ClampRate(config.dropRate);
  config.duplicateRate = ClampRate(config.duplicateRate);
  config.reorderRate = ClampRate(config.reorderRate);
  // This keeps the span in Next() at least 1. For example, min 40 and max 10 make every delay 40.
  config.maxDelayMs = std::max(config.maxDelayMs, config.minDelayMs);
  return config;
}

}  // namespace

Impairment::Impairment(const ImpairmentConfig& config, uint64_t seed)
    : config_(Clamped(config)), state_(seed) {}

// SplitMix64: small, fast and fully defined, so a seed means the same everywhere (the
// standard library's distributions are not).
uint64_t Impairment::NextRandom() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits and scales them by 2^-53, so the result is an exact double in [0, 1).
double Impairment::NextUnit() { return static_cast<double>(NextRandom() >> 11) * 0x1.0p-53; }

ImpairmentDecision Impairment::Next() {
  const double drop = NextUnit();
  const double duplicate = NextUnit();
  const double reorder = NextUnit();
  // Computed in 64 bits: min 0 and max 0xFFFFFFFF give a span of 2^32, which would wrap to 0 in 32
  // bits; min = max = 0xFFFFFFFF gives 1.
  const uint64_t span = uint64_t{config_.maxDelayMs} - config_.minDelayMs + 1;
  ImpairmentDecision decision;
  for (uint32_t& delay : decision.delayMs) {
    delay = config_.minDelayMs + static_cast<uint32_t>(NextRandom() % span);
  }
  // Dropping wins over duplication, and a dropped datagram is never held back.
  decision.copies = drop < config_.dropRate ? 0 : (duplicate < config_.duplicateRate ? 2 : 1);
  decision.heldBack = decision.copies > 0 && reorder < config_.reorderRate;
  return decision;
}

}  // namespace velmora::net
