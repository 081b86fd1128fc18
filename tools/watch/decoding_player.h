// DecodingPlayer: velmora-watch's --decode mode. The receive channel's pins are rendered through
// a filter graph as the client program renders them, with the real decoders, a video surface
// that counts pictures instead of showing them and an audio output that needs no device. It
// reports how many pictures and audio buffers were decoded, and how soon after buffering ended
// the first picture came (in video samples handed on and in seconds).
//
// Threads: built, run and stopped on the tool's main thread. The surface is called on the video
// renderer's streaming thread and the observer on the receive thread; what they record is
// atomic.
#ifndef VELMORA_TOOLS_WATCH_DECODING_PLAYER_H_
#define VELMORA_TOOLS_WATCH_DECODING_PLAYER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "client/playback/receive_channel.h"
#include "platform/com/com_ptr.h"
#include "platform/media/graph_builder.h"
#include "platform/media/media_control.h"

namespace velmora::tools {

class DecodingPlayer {
 public:
  // Registers the media layer and installs the counting surface; call before the channel is
  // made. False when the media layer cannot start.
  static bool Prepare();

  // Counts one sample handed on to the graph by the receive channel (from its hand-on observer).
  static void CountSampleHandedOn(bool video);

  // Adds `channel` to a new graph under "VLMClient", renders its audio pin, then its video pin.
  // False when the graph cannot be made.
  bool Open(client::ReceiveChannel* channel);
  void Run();
  // Stops the graph and releases it (the channel's pins are disconnected).
  void Close();

  // Samples the channel handed on to the decoders, per stream.
  uint64_t videoSamplesPlayed() const;
  uint64_t audioSamplesPlayed() const;
  uint64_t picturesDecoded() const;
  uint64_t audioBuffersDecoded() const;
  // Video samples handed on before the first picture came out of the decoder; -1 while none.
  int64_t samplesBeforeFirstPicture() const;
  // Seconds from `since` to the first picture; negative while none.
  double firstPictureAfter(std::chrono::steady_clock::time_point since) const;

 private:
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IMediaControl> control_;
};

}  // namespace velmora::tools

#endif  // VELMORA_TOOLS_WATCH_DECODING_PLAYER_H_
