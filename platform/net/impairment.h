// The seeded fate of each datagram sent through an impaired socket (impaired_socket.h): lost,
// delayed, duplicated or held back behind the next one. The same settings and seed give the same
// sequence of decisions on every run and machine, so a test can replay the sequence with a second
// Impairment and know exactly what the network did.
//
// Every decision draws the same five numbers whatever the outcome, so changing one rate leaves
// the other effects of a seed where they were.
//
// Thread safety: none; an Impairment belongs to one owner (an ImpairedSocket guards its own).
#ifndef VELMORA_PLATFORM_NET_IMPAIRMENT_H_
#define VELMORA_PLATFORM_NET_IMPAIRMENT_H_

#include <cstdint>

namespace velmora::net {

// Rates are probabilities per datagram, clamped to 0..1 (NaN counts as 0). Delays are real
// milliseconds; a maximum below the minimum counts as the minimum.
struct ImpairmentConfig {
  double dropRate = 0;       // the datagram is lost
  double duplicateRate = 0;  // it is delivered twice
  double reorderRate = 0;    // it waits until the next datagram of the socket has gone out
  uint32_t minDelayMs = 0;   // each copy leaves after a delay drawn evenly from min..max
  uint32_t maxDelayMs = 0;
  uint32_t maxHoldMs = 200;  // longest a held-back datagram waits for a successor
};

struct ImpairmentDecision {
  int copies = 1;            // 0 (dropped), 1, or 2 (duplicated)
  uint32_t delayMs[2] = {};  // delay of each copy
  bool heldBack = false;     // every copy waits for the next datagram to go out first
};

class Impairment {
 public:
  Impairment(const ImpairmentConfig& config, uint64_t seed);

  // The fate of the next datagram.
  ImpairmentDecision Next();

  // The settings after clamping.
  const ImpairmentConfig& config() const { return config_; }

 private:
  uint64_t NextRandom();
  double NextUnit();  // evenly in [0, 1)

  ImpairmentConfig config_;
  uint64_t state_;
};

}  // namespace velmora::net

#endif  // VELMORA_PLATFORM_NET_IMPAIRMENT_H_
