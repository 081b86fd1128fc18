// ExpectedSamples: what each sample of the synthetic stream must hold, made once and shared by
// every simulated viewer, so that a viewer can check each chunk it receives against the bytes
// the server put there without making the sample again.
//
// Thread safety: none; it belongs to the swarm's one thread.
#ifndef VELMORA_BENCH_SWARM_EXPECTED_SAMPLES_H_
#define VELMORA_BENCH_SWARM_EXPECTED_SAMPLES_H_

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace velmora::bench {

class ExpectedSamples {
 public:
  // Whether `payload`, found at `offset` of sample `typeAndIndex` whose total length is
  // `totalLength`, is what the synthetic stream puts there. The first sight of a sample fixes
  // its length; a chunk claiming another length is wrong.
  bool Matches(uint32_t typeAndIndex, uint32_t totalLength, size_t offset,
               std::span<const uint8_t> payload);

  // Forgets samples more than `keep` numbers behind the newest of their stream.
  void Prune(uint32_t keep);

 private:
  std::unordered_map<uint32_t, std::vector<uint8_t>> contents_;  // by TypeAndIndex
  uint32_t newest_[2] = {};                                      // per stream: video, audio
};

}  // namespace velmora::bench

#endif  // VELMORA_BENCH_SWARM_EXPECTED_SAMPLES_H_
