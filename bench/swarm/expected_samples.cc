/*
 * Keeps, for each sample seen, the bytes the synthetic stream generator puts there, keyed by its
 * type-and-index word, so chunks are compared without making the sample again. Prune bounds the
 * map by dropping samples too far behind the newest number of their own stream.
 */
#include "bench/swarm/expected_samples.h"

#include <algorithm>
#include <cstring>

#include "protocol/sample_chunk.h"
#include "protocol/wire_format.h"
#include "tools/common/synthetic_stream.h"

namespace velmora::bench {

bool ExpectedSamples::Matches(uint32_t typeAndIndex, uint32_t totalLength, size_t offset,
                              std::span<const uint8_t> payload) {
  // Rejects an oversized length before it sizes a buffer, and a chunk running past the sample's
  // end.
  if (totalLength > protocol::MaxSampleSize || offset + payload.size() > totalLength) return false;
  const bool audio = protocol::IsAudioIndex(typeAndIndex);
  const uint32_t number = protocol::SampleNumberOf(typeAndIndex);
  auto [at, inserted] = contents_.try_emplace(typeAndIndex);
  std::vector<uint8_t>& content = at->second;
  if (inserted) {
    content.resize(totalLength);
    tools::FillSyntheticContent(audio ? tools::kSyntheticAudio : tools::kSyntheticVideo, number,
                                content);
    newest_[audio] = std::max(newest_[audio], number);
  }
  // A chunk that gives a total length other than the one first seen fails here.
  return content.size() == totalLength &&
         std::memcmp(content.data() + offset, payload.data(), payload.size()) == 0;
}

void ExpectedSamples::Prune(uint32_t keep) {
  std::erase_if(contents_, [this, keep](const auto& entry) {
    const bool audio = protocol::IsAudioIndex(entry.first);
    // E.g. newest 100, keep 10: sample 89 goes (99 < 100), sample 90 stays.
    return protocol::SampleNumberOf(entry.first) + keep < newest_[audio];
  });
}

}  // namespace velmora::bench
