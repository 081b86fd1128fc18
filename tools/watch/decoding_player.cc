/*
 * Sets the media layer up to play headlessly, with silent audio and video surfaces that count
 * pictures, and wraps a client playback session. The counters are process-wide atomics shared
 * between CountingSurface, which the surface factory installed by Prepare creates, and
 * CountSampleHandedOn, which the caller invokes for each sample it passes on. The first picture
 * presented records its steady_clock time and how many video samples had been handed on by then.
 * Audio progress is read by summing buffersRendered over every AudioRenderer in the playback
 * graph.
 */
#include "tools/watch/decoding_player.h"

#include "platform/media/enum_filters.h"
#include "platform/media/gst/audio_renderer.h"
#include "platform/media/gst/media_layer.h"
#include "platform/media/video_surface.h"

namespace velmora::tools {
namespace {

// What the counting surfaces and the observer record, process-wide: the tool has one player.
std::atomic<uint64_t> pictures{0};
std::atomic<uint64_t> videoSamplesHandedOn{0};
std::atomic<uint64_t> audioSamplesHandedOn{0};
// Stays -1 until the first picture is presented.
std::atomic<int64_t> samplesAtFirstPicture{-1};
std::atomic<int64_t> firstPictureNs{0};  // steady_clock time since its epoch

class CountingSurface : public NullVideoSurface {
 public:
  void PresentFrame(const uint8_t* bgrx, int width, int height, int stride) override {
    NullVideoSurface::PresentFrame(bgrx, width, height, stride);
    // fetch_add returns the previous count, so only the first picture records the time and sample
    // count.
    if (pictures.fetch_add(1) == 0) {
      firstPictureNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
      samplesAtFirstPicture = static_cast<int64_t>(videoSamplesHandedOn.load());
    }
  }
};

}  // namespace

bool DecodingPlayer::Prepare() {
  if (FAILED(StartMediaLayer())) return false;
  UseSilentAudioOutput(true);
  // Surfaces made after this call are CountingSurface instances, so it has to come before playback
  // creates any.
  SetVideoSurfaceFactory([] { return std::make_unique<CountingSurface>(); });
  return true;
}

void DecodingPlayer::CountSampleHandedOn(bool video) {
  (video ? videoSamplesHandedOn : audioSamplesHandedOn).fetch_add(1);
}

uint64_t DecodingPlayer::videoSamplesPlayed() const { return videoSamplesHandedOn.load(); }

uint64_t DecodingPlayer::audioSamplesPlayed() const { return audioSamplesHandedOn.load(); }

bool DecodingPlayer::Open(const char* host, int port, const client::ReceiveServices& services) {
  client::PlaybackServices playback;
  playback.channel = services;
  player_ = client::OpenPlayback(host, port, playback);
  return player_ != nullptr;
}

client::ReceiveChannel* DecodingPlayer::channel() const {
  // Null when no playback is open.
  return player_ ? player_->channel.Get() : nullptr;
}

void DecodingPlayer::Run() {
  // Does nothing without a player or a media control to run.
  if (player_ && player_->mediaControl) player_->mediaControl->Run();
}

void DecodingPlayer::Close() { client::ClosePlayback(std::move(player_)); }

uint64_t DecodingPlayer::picturesDecoded() const { return pictures.load(); }

uint64_t DecodingPlayer::audioBuffersDecoded() const {
  // Returns 0 when there is no graph or its filters cannot be enumerated.
  if (!player_ || !player_->graphBuilder) return 0;
  uint64_t buffers = 0;
  ComPtr<IEnumFilters> filters;
  if (FAILED(player_->graphBuilder->EnumFilters(filters.Put()))) return 0;
  ComPtr<IBaseFilter> filter;
  // Each Next call puts a new filter into the same ComPtr, and only filters that are AudioRenderer
  // instances add to the sum.
  while (filters->Next(1, filter.Put(), nullptr) == S_OK) {
    if (auto* renderer = dynamic_cast<AudioRenderer*>(filter.Get())) {
      buffers += renderer->buffersRendered();
    }
  }
  return buffers;
}

int64_t DecodingPlayer::samplesBeforeFirstPicture() const { return samplesAtFirstPicture.load(); }

double DecodingPlayer::firstPictureAfter(std::chrono::steady_clock::time_point since) const {
  // Returns -1 when no picture has been presented yet.
  if (pictures.load() == 0) return -1;
  const auto first = std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(firstPictureNs.load())));
  // In seconds; the value is negative if the first picture came before `since`.
  return std::chrono::duration<double>(first - since).count();
}

}  // namespace velmora::tools
