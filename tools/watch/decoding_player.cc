#include "tools/watch/decoding_player.h"

#include "platform/com/class_registry.h"
#include "platform/media/enum_filters.h"
#include "platform/media/gst/audio_renderer.h"
#include "platform/media/gst/media_layer.h"
#include "platform/media/media_classes.h"
#include "platform/media/video_surface.h"

namespace velmora::tools {
namespace {

// What the counting surfaces and the observer record, process-wide: the tool has one player.
std::atomic<uint64_t> pictures{0};
std::atomic<uint64_t> videoSamplesHandedOn{0};
std::atomic<uint64_t> audioSamplesHandedOn{0};
std::atomic<int64_t> samplesAtFirstPicture{-1};
std::atomic<int64_t> firstPictureNs{0};  // steady_clock time since its epoch

class CountingSurface : public NullVideoSurface {
 public:
  void PresentFrame(const uint8_t* bgrx, int width, int height, int stride) override {
    NullVideoSurface::PresentFrame(bgrx, width, height, stride);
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
  SetVideoSurfaceFactory([] { return std::make_unique<CountingSurface>(); });
  return true;
}

void DecodingPlayer::CountSampleHandedOn(bool video) {
  (video ? videoSamplesHandedOn : audioSamplesHandedOn).fetch_add(1);
}

uint64_t DecodingPlayer::videoSamplesPlayed() const { return videoSamplesHandedOn.load(); }

uint64_t DecodingPlayer::audioSamplesPlayed() const { return audioSamplesHandedOn.load(); }

bool DecodingPlayer::Open(client::ReceiveChannel* channel) {
  // Each result lands in its pointer at the end of its own statement (ComPtr::PutVoid).
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   graph_.PutVoid());
  if (!graph_) return false;
  graph_->QueryInterface(IID_IMediaControl, control_.PutVoid());
  if (!control_) {
    graph_.Reset();
    return false;
  }
  graph_->AddFilter(channel, u"VLMClient");
  if (channel->audioPin() != nullptr) graph_->Render(channel->audioPin());
  if (channel->videoPin() != nullptr) graph_->Render(channel->videoPin());
  return true;
}

void DecodingPlayer::Run() {
  if (control_) control_->Run();
}

void DecodingPlayer::Close() {
  if (control_) control_->Stop();
  control_.Reset();
  graph_.Reset();  // the graph disconnects and releases its filters
}

uint64_t DecodingPlayer::picturesDecoded() const { return pictures.load(); }

uint64_t DecodingPlayer::audioBuffersDecoded() const {
  if (!graph_) return 0;
  uint64_t buffers = 0;
  ComPtr<IEnumFilters> filters;
  if (FAILED(graph_->EnumFilters(filters.Put()))) return 0;
  ComPtr<IBaseFilter> filter;
  while (filters->Next(1, filter.Put(), nullptr) == S_OK) {
    if (auto* renderer = dynamic_cast<AudioRenderer*>(filter.Get())) {
      buffers += renderer->buffersRendered();
    }
  }
  return buffers;
}

int64_t DecodingPlayer::samplesBeforeFirstPicture() const { return samplesAtFirstPicture.load(); }

double DecodingPlayer::firstPictureAfter(std::chrono::steady_clock::time_point since) const {
  if (pictures.load() == 0) return -1;
  const auto first = std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(firstPictureNs.load())));
  return std::chrono::duration<double>(first - since).count();
}

}  // namespace velmora::tools
