#include "client/playback/playback_graph.h"

#include <utility>

#include "platform/com/class_registry.h"
#include "platform/media/media_classes.h"
#include "platform/net/host.h"
#include "platform/net/socket_address.h"
#include "platform/os/leading_integer.h"

namespace velmora::client {
namespace {

// The server's IPv4 address in network byte order: dotted text as it stands, else the first
// address the name resolves to.
std::optional<uint32_t> ServerAddress(const char* server, const PlaybackServices& services) {
  if (server == nullptr) return std::nullopt;
  const uint32_t dotted = net::InetAddr(server);
  if (dotted != net::kInaddrNone) return dotted;
  return services.resolveHostName ? services.resolveHostName(server) : net::ResolveHostName(server);
}

template <class T>
ComPtr<T> FaceOf(IUnknown* object, const IID& iid) {
  ComPtr<T> face;
  object->QueryInterface(iid, face.PutVoid());
  return face;
}

// Renders `pin` when the channel has it. A pin the graph cannot render leaves its stream out;
// the other one still plays, so the result is not looked at.
void RenderIfPresent(IGraphBuilder* graph, OutputPin* pin) {
  if (pin != nullptr) graph->Render(pin);
}

}  // namespace

PlaybackGraph::~PlaybackGraph() {
  basicAudio.Reset();
  if (videoWindow) {
    // A full-screen video is on a window of its own: hidden and detached it cannot outlive the
    // graph on the screen.
    videoWindow->put_Visible(OAFALSE);
    videoWindow->put_Owner(0);
    videoWindow.Reset();
  }
  mediaControl.Reset();
  graphBuilder.Reset();  // the graph stops and drops its reference on the channel
  channel.Reset();       // normally the last reference: the channel leaves the server
}

std::unique_ptr<PlaybackGraph> OpenPlayback(const char* server, int port,
                                            const PlaybackServices& services) {
  auto player = std::make_unique<PlaybackGraph>();
  const std::optional<uint32_t> address = ServerAddress(server, services);
  if (!address) return nullptr;
  // The channel takes a 16-bit port: a larger number must not reach another server's port.
  if (port < 1 || port > 65535) return nullptr;

  ComPtr<ReceiveChannel> channel =
      ReceiveChannel::Create(*address, static_cast<uint16_t>(port), services.channel);
  // Create's reference is the player's one. A channel that did not start is of no use, and as
  // nobody else holds it, dropping that reference destroys it here and now.
  if (channel && !channel->started()) channel.Reset();
  player->channel = std::move(channel);
  if (!player->channel) return nullptr;
  OutputPin* videoPin = player->channel->videoPin();
  OutputPin* audioPin = player->channel->audioPin();
  if (videoPin == nullptr && audioPin == nullptr) return nullptr;

  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              player->graphBuilder.PutVoid()))) {
    return nullptr;
  }
  if (!player->graphBuilder) return nullptr;
  // All three, even for a stream of one kind: the window and volume commands rely on them.
  player->mediaControl = FaceOf<IMediaControl>(player->graphBuilder.Get(), IID_IMediaControl);
  player->videoWindow = FaceOf<IVideoWindow>(player->graphBuilder.Get(), IID_IVideoWindow);
  player->basicAudio = FaceOf<IBasicAudio>(player->graphBuilder.Get(), IID_IBasicAudio);
  if (!player->mediaControl || !player->videoWindow || !player->basicAudio) return nullptr;

  player->graphBuilder->AddFilter(player->channel.Get(), kSourceFilterName);
  RenderIfPresent(player->graphBuilder.Get(), audioPin);
  RenderIfPresent(player->graphBuilder.Get(), videoPin);
  return player;
}

void ClosePlayback(std::unique_ptr<PlaybackGraph> player) { player.reset(); }

std::unique_ptr<PlaybackGraph>& TheCurrentPlayback() {
  static std::unique_ptr<PlaybackGraph> current;  // UI thread only
  return current;
}

bool StartPlayback(ui::Window* mainWindow, const char* serverText, const char* portText,
                   const PlaybackServices& services) {
  const int port = portText != nullptr ? os::LeadingInteger(portText) : 0;
  std::unique_ptr<PlaybackGraph>& current = TheCurrentPlayback();
  current = OpenPlayback(serverText, port, services);
  if (!current) return false;

  const bool hasVideo = current->channel->videoPin() != nullptr;
  if (mainWindow != nullptr) {
    const ui::Rect outer = mainWindow->GetWindowRect();
    const ui::Rect client = mainWindow->GetClientRect();
    LONG left = 0, top = 0, width = kNoVideoWidth, height = kNoVideoHeight;
    // A video pin that could not be rendered has no renderer to ask: it gets the empty area.
    if (hasVideo && FAILED(current->videoWindow->GetWindowPosition(&left, &top, &width, &height))) {
      width = kNoVideoWidth;
      height = kNoVideoHeight;
    }
    mainWindow->SetWindowPos(0, 0, width + outer.width() - client.width(),
                             height + outer.height() - client.height(),
                             ui::SWP_NOMOVE | ui::SWP_NOZORDER);
    if (hasVideo) {
      IVideoWindow* video = current->videoWindow.Get();
      video->put_Owner(mainWindow->handle());
      video->put_WindowStyle(WS_CHILD);
      video->SetWindowPosition(0, 0, width, height);
      // Clicks and keys on the video reach the main window's menu and shortcuts.
      video->put_MessageDrain(mainWindow->handle());
    }
  }
  current->mediaControl->Run();
  return true;
}

void ResizeVideo(int width, int height) {
  const std::unique_ptr<PlaybackGraph>& current = TheCurrentPlayback();
  if (current && current->videoWindow) current->videoWindow->SetWindowPosition(0, 0, width, height);
}

void SetFullScreen(bool on) {
  const std::unique_ptr<PlaybackGraph>& current = TheCurrentPlayback();
  if (current && current->videoWindow) {
    current->videoWindow->put_FullScreenMode(on ? OATRUE : OAFALSE);
  }
}

void SetMute(bool on) {
  const std::unique_ptr<PlaybackGraph>& current = TheCurrentPlayback();
  if (current && current->basicAudio) {
    current->basicAudio->put_Volume(on ? kMuteVolume : kFullVolume);
  }
}

}  // namespace velmora::client
