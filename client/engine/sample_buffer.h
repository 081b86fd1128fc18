// SampleBuffer: the client's 5-second buffer. AcceptChunk drops stale and duplicate chunks,
// reassembles samples that came in several chunks and stores each whole sample in the sample
// table, ordered by the server's tick. ReleaseDueSample waits until the table spans 5000 ms of
// server ticks, then fixes the offset between the server's clock and the local one, gives the
// buffering notice once, and hands every sample whose time has come to the outlet, oldest first.
//
// Thread safety: none of its own; the receive thread alone calls it. It takes the outlet's
// filter lock around each hand-over. It owns the partial samples; the table, clock and outlet
// are lent and must outlive it.
#ifndef VELMORA_CLIENT_ENGINE_SAMPLE_BUFFER_H_
#define VELMORA_CLIENT_ENGINE_SAMPLE_BUFFER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "client/engine/sample_outlet.h"
#include "client/engine/sample_table.h"
#include "platform/os/clock.h"
#include "protocol/sample_chunk.h"

namespace velmora::client {

// Counters for observers (the headless viewer); written by the receive thread only.
struct SampleBufferStats {
  std::atomic<uint64_t> stored{0};         // samples put into the table
  std::atomic<uint64_t> duplicates{0};     // samples that were stored already
  std::atomic<uint64_t> stale{0};          // chunks of samples whose stream had moved past them
  std::atomic<uint64_t> malformed{0};      // chunks no server sends
  std::atomic<uint64_t> crowdedOut{0};     // partial samples given up while a stream had too many
  std::atomic<uint64_t> handedOn[2] = {};  // video, audio
  std::atomic<uint64_t> gaps[2] = {};      // numbers skipped between samples handed on
  std::atomic<bool> playing{false};
};

// Called for each sample handed on, with the filter lock held: its header fields, its block
// (length word, then the bytes) and whether it went to the outlet (the filter was running).
using HandOnObserver =
    std::function<void(uint8_t typeAndFlags, uint32_t startTickCount, uint32_t typeAndIndex,
                       const uint8_t* block, bool delivered)>;

class SampleBuffer {
 public:
  // `notice` is called once, when playback starts (the buffering notice); it may be empty, and
  // so may `observer`.
  SampleBuffer(SampleTable* table, os::Clock* clock, SampleOutlet* outlet,
               std::function<void()> notice, HandOnObserver observer = {});
  ~SampleBuffer();
  SampleBuffer(const SampleBuffer&) = delete;
  SampleBuffer& operator=(const SampleBuffer&) = delete;

  // Takes one whole chunk: its header and `bytes`, the header followed by the payload, as they
  // lie in the received datagram. Returns false only when the sample table refused a sample.
  bool AcceptChunk(const protocol::SampleChunk& header, std::span<const uint8_t> bytes);

  // Hands on the samples that are due (none while still buffering).
  void ReleaseDueSample();

  // For observers: whether playback has started, and the numbers last handed on.
  bool playing() const { return playing_; }
  int32_t lastVideoIndex() const { return lastVideoIndex_; }
  int32_t lastAudioIndex() const { return lastAudioIndex_; }
  const SampleBufferStats& stats() const { return stats_; }

 private:
  // A sample of several chunks being put together.
  struct PartialSample {
    uint8_t* content;      // length word (the sample's total length), then its bytes
    int32_t index;         // TypeAndIndex without the audio bit
    uint8_t received[11];  // entry k: chunk k + 1 has been copied in
    PartialSample* next;
  };

  // The most partial samples one stream keeps. A server has a few in flight, and a lossy
  // network leaves some more incomplete until playback passes them; chunks from anyone else
  // (relays are taken from any sender) must not hold memory without end. Past the limit the
  // sample furthest ahead is given up: the stream's next samples are the ones nearest its
  // playback.
  static constexpr int kMaxPartialSamples = 128;

  struct PartialList {
    PartialSample* first = nullptr;  // ascending index, one record per index
    int count = 0;
  };

  bool AcceptPart(PartialList* list, int32_t last, const protocol::SampleChunk& header,
                  std::span<const uint8_t> payload);
  // Unlinks and frees the record after `before` (the first record when `before` is null).
  static void Unlink(PartialList* list, PartialSample* before);
  static void FreeList(PartialList* list);

  SampleTable* const table_;
  os::Clock* const clock_;
  SampleOutlet* const outlet_;
  std::function<void()> notice_;
  HandOnObserver observer_;
  SampleBufferStats stats_;
  PartialList videoPartials_;
  PartialList audioPartials_;
  // Release state.
  int32_t lastVideoIndex_ = 0;
  int32_t lastAudioIndex_ = 0;
  uint32_t lastReleasedTick_ = 0;
  uint32_t clockOffset_ = 0;  // server tick minus local tick, fixed when playback starts
  bool playing_ = false;
  std::unique_ptr<uint8_t[]> block_;  // the content of the sample being handed on
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_ENGINE_SAMPLE_BUFFER_H_
