/*
 * Runs one paced generator thread per stream: Start always starts the video thread and starts the
 * audio thread only when audioFps is positive, and Stop clears running_ and joins both. Each turn
 * of Run picks a size from the attempt count and contents from the next number the channel would
 * give, copies them into a BufferMediaSample, marks its sync point and passes it to the stream's
 * SampleCB. Only when the size is one the channel takes does the number advance and, with a dump
 * stream, a line get written. Dump takes dumpMutex_ because both threads write to the same stream.
 */
#include "tools/cast/synthetic_source.h"

#include <chrono>
#include <vector>

#include "platform/media/buffer_media_sample.h"
#include "protocol/sample_chunk.h"
#include "protocol/wire_format.h"
#include "tools/common/recording_clock.h"
#include "tools/common/synthetic_stream.h"

namespace velmora::tools {

SyntheticSource::SyntheticSource(const SyntheticSourceConfig& config,
                                 ISampleGrabberCB* videoCallback, ISampleGrabberCB* audioCallback,
                                 std::FILE* dump)
    : config_(config), videoCallback_(videoCallback), audioCallback_(audioCallback), dump_(dump) {}

SyntheticSource::~SyntheticSource() { Stop(); }

// running_ is set before either thread starts, so neither loop can see it false and exit at once.
void SyntheticSource::Start() {
  running_ = true;
  video_ =
      std::thread(&SyntheticSource::Run, this, kSyntheticVideo, config_.videoFps, videoCallback_);
  // Run divides by fps, so an audio thread is only started for a positive rate.
  if (config_.audioFps > 0) {
    audio_ =
        std::thread(&SyntheticSource::Run, this, kSyntheticAudio, config_.audioFps, audioCallback_);
  }
}

// After the joins neither thread is joinable, so a second call (the destructor's, after an
// explicit Stop) does nothing more.
void SyntheticSource::Stop() {
  running_ = false;
  if (video_.joinable()) video_.join();
  if (audio_.joinable()) audio_.join();
}

void SyntheticSource::Run(uint8_t stream, uint32_t fps, ISampleGrabberCB* callback) {
  using Clock = std::chrono::steady_clock;
  // For example 25 fps gives 1'000'000'000 / 25 = 40'000'000 ns, a 40 ms period; the division
  // truncates.
  const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
  auto due = Clock::now();
  uint32_t attempt = 0;  // every sample made, kept or not: it picks the size
  uint32_t number = 0;   // samples the channel numbers: it picks the content
  std::vector<uint8_t> bytes;
  while (running_) {
    ++attempt;
    const uint32_t size =
        stream == kSyntheticVideo
            ? SyntheticSampleSize(stream, attempt, config_.minVideoBytes, config_.maxVideoBytes)
            : config_.audioBytes;
    // The channel gives the next number only to samples it takes.
    const bool taken = size > 0 && size <= protocol::MaxSampleSize;
    // The number is proposed, not claimed: a sample the channel refuses leaves `number` as it is,
    // so the next attempt carries the same contents with a newly drawn size.
    const uint32_t contentNumber = number + 1;
    bytes.resize(size);
    FillSyntheticContent(stream, contentNumber, bytes);
    // If the copy fails nothing is delivered or dumped and the number stays, but the attempt still
    // counts and the pacing goes on.
    ComPtr<BufferMediaSample> sample = BufferMediaSample::CopyOf(bytes);
    if (sample) {
      const bool sync = IsSyntheticSyncPoint(stream, contentNumber);
      sample->SetSyncPoint(sync);
      callback->SampleCB(0.0, sample.Get());
      if (taken) {
        number = contentNumber;
        if (dump_ != nullptr) {
          const uint8_t flags = protocol::MakeTypeAndFlags(stream, sync, false, false);
          // The tick is the one RecordingClock last gave this thread, read right after SampleCB
          // returns on the same thread.
          Dump(stream, number, RecordingClock::LastTickOfThisThread(), flags, size, Crc32(bytes));
        }
      }
    }
    // Stepping from the previous due time rather than from now keeps the average rate at fps
    // however long each sample took to make.
    due += period;
    std::this_thread::sleep_until(due);
    // After a long stall (a suspended process), start afresh instead of bursting.
    if (Clock::now() - due > std::chrono::seconds(1)) due = Clock::now();
  }
}

void SyntheticSource::Dump(uint8_t stream, uint32_t number, uint32_t tick, uint8_t flags,
                           uint32_t length, uint32_t crc) {
  std::lock_guard<std::mutex> guard(dumpMutex_);
  // One line per sample: V or A, the sample's number, the tick, the flags as two hex digits, the
  // length, and the CRC-32 as eight hex digits.
  std::fprintf(dump_, "%c %u %u %02x %u %08x\n", stream == kSyntheticVideo ? 'V' : 'A', number,
               tick, flags, length, crc);
}

}  // namespace velmora::tools
