// PlaybackGraph: the client's player. It joins a server through a ReceiveChannel, renders the
// channel's pins in a filter graph, fits the main window to the video, shows the video inside
// it and runs; the main window's commands then resize the video, switch full screen, mute, and
// finally close the player.
//
// Ownership: each non-null member of a PlaybackGraph holds one reference. The channel's is the
// player's only one besides the graph's own, so releasing the graph and then the channel ends
// the channel's threads and leaves the server. A PlaybackGraph tears itself down in that order
// (ClosePlayback) however it is destroyed. The process has one current player
// (TheCurrentPlayback), which StartPlayback sets and the main window closes when it goes.
//
// Threads: the UI thread only. The channel's receive and delivery threads and the renderers'
// streaming threads run beside it and never touch these handles.
#ifndef VELMORA_CLIENT_PLAYBACK_PLAYBACK_GRAPH_H_
#define VELMORA_CLIENT_PLAYBACK_PLAYBACK_GRAPH_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "client/playback/receive_channel.h"
#include "platform/com/com_ptr.h"
#include "platform/media/basic_audio.h"
#include "platform/media/graph_builder.h"
#include "platform/media/media_control.h"
#include "platform/media/video_window.h"
#include "platform/media/wide_string.h"
#include "platform/ui/window.h"

namespace velmora::client {

struct PlaybackGraph {
  PlaybackGraph() = default;
  // Releases the members in ClosePlayback's order.
  ~PlaybackGraph();
  PlaybackGraph(const PlaybackGraph&) = delete;
  PlaybackGraph& operator=(const PlaybackGraph&) = delete;

  ComPtr<IGraphBuilder> graphBuilder;
  ComPtr<IMediaControl> mediaControl;
  ComPtr<IVideoWindow> videoWindow;
  ComPtr<IBasicAudio> basicAudio;
  ComPtr<ReceiveChannel> channel;
};

// The name of the channel's filter in the graph.
inline constexpr const WCHAR* kSourceFilterName = u"VLMClient";
// The client area of the main window when the server sends no video.
inline constexpr int kNoVideoWidth = 200;
inline constexpr int kNoVideoHeight = 150;
// IBasicAudio volumes, in hundredths of a decibel: silence and full volume.
inline constexpr LONG kMuteVolume = -10000;
inline constexpr LONG kFullVolume = 0;

// What a player takes from the world; empty members mean the system's.
struct PlaybackServices {
  ReceiveServices channel;
  // Looks up a host name that is no dotted address (net::ResolveHostName).
  std::function<std::optional<uint32_t>(const char* name)> resolveHostName;
};

// Opens a player for the server `server` (a dotted IPv4 address, used as it stands, or a host
// name, looked up) on `port`: a channel that has joined it, in a graph with the channel's audio
// pin and then its video pin rendered, not yet running. Returns null, having released whatever
// it had built, when the name does not resolve, the port is outside 1..65535, the server sent
// no usable media types within the channel's wait (a second), or the graph or one of its video
// window, volume and control faces is missing. A pin that cannot be rendered stays silent or
// dark; the other stream still plays.
std::unique_ptr<PlaybackGraph> OpenPlayback(const char* server, int port,
                                            const PlaybackServices& services = {});

// Releases everything `player` holds: volume, then the video window (hidden and detached from
// its owner first, also when it is full screen), control, graph (which stops it and lets its
// filters go) and last the channel. A null player is ignored.
void ClosePlayback(std::unique_ptr<PlaybackGraph> player);

// The process's current player; null when none is open.
std::unique_ptr<PlaybackGraph>& TheCurrentPlayback();

// Opens the current player (closing any earlier one) for the connect dialog's `serverText` and
// `portText` (read as atoi reads it), sizes `mainWindow` so that its client area is the video's
// size (200 x 150 without video) without moving it, makes the video a child of the window that
// passes its input on to it, and runs the graph. Returns false, with no current player, when
// opening failed; the caller then destroys the window. A null window skips the sizing and the
// attachment.
bool StartPlayback(ui::Window* mainWindow, const char* serverText, const char* portText,
                   const PlaybackServices& services = {});

// The main window's client area is now width x height: the video fills it.
void ResizeVideo(int width, int height);
// Shows the video alone on the whole screen, or back in the main window.
void SetFullScreen(bool on);
// Silences the sound, or restores it to full volume whatever it was before.
void SetMute(bool on);

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_PLAYBACK_PLAYBACK_GRAPH_H_
