// DecodingPlayer: velmora-watch's --decode mode. The client program's own player
// (client/playback/playback_graph.h) joins the server and renders the channel's pins with the
// real decoders, here with a video surface that counts pictures instead of showing them and an
// audio output that needs no device. It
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

#include "client/playback/playback_graph.h"
#include "client/playback/receive_channel.h"

namespace velmora::tools {

class DecodingPlayer {
 public:
  // Registers the media layer and installs the counting surface; call before the channel is
  // made. False when the media layer cannot start.
  static bool Prepare();

  // Counts one sample handed on to the graph by the receive channel (from its hand-on observer).
  static void CountSampleHandedOn(bool video);

  // Opens the client's player for `host` (a name or a dotted address) and `port` with the
  // channel's `services`. False, as the client program would end, when the server cannot be
  // joined or the graph cannot be made.
  bool Open(const char* host, int port, const client::ReceiveServices& services);
  // The player's channel (null before Open succeeded).
  client::ReceiveChannel* channel() const;
  void Run();
  // Closes the player as the client program does (graph first, channel last).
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
  std::unique_ptr<client::PlaybackGraph> player_;
};

}  // namespace velmora::tools

#endif  // VELMORA_TOOLS_WATCH_DECODING_PLAYER_H_
