/*
 * Builds, opens and tears down a broadcast channel. ConstructBroadcastChannel checks the sizes,
 * makes the client table, clears the ring, copies the media types, checks that one stream is
 * usable and that the reply fits, and binds the socket. It starts the network thread last. Every
 * failure returns the half-built channel with `failure` set and no thread. OpenBroadcastChannel
 * feeds it the grabbers' connected types, and CloseBroadcastChannel undoes each step in reverse
 * dependency order.
 */
#include "server/engine/broadcast_channel.h"

#include <arpa/inet.h>

#include "platform/media/media_guids.h"
#include "server/capture/grabber_pair.h"

namespace velmora::server {
namespace {

// Only the major type is checked. A null pointer and the all-zero "no stream" type both fail.
bool IsVideo(const AM_MEDIA_TYPE* type) {
  return type != nullptr && type->majortype == MEDIATYPE_Video;
}
bool IsAudio(const AM_MEDIA_TYPE* type) {
  return type != nullptr && type->majortype == MEDIATYPE_Audio;
}

// Copies `source` (null: no stream, all zero) into `dest`; false if memory ran out.
bool CopyType(AM_MEDIA_TYPE* dest, const AM_MEDIA_TYPE* source) {
  *dest = AM_MEDIA_TYPE{};
  // A null source counts as success and leaves the all-zero type, which IsVideo and IsAudio both
  // reject.
  if (source == nullptr) return true;
  // A nonzero cbFormat with no format block also fails here, so it is reported as kMemory.
  return SUCCEEDED(CopyMediaType(dest, source));
}

// The connected type of a grabber control; all zero when there is none or the call fails.
AM_MEDIA_TYPE ConnectedType(ISampleGrabber* control) {
  // Zeroed so that the FreeMediaType on the failure path frees only what a failed call may have
  // filled in.
  AM_MEDIA_TYPE type = {};
  if (control == nullptr || FAILED(control->GetConnectedMediaType(&type))) {
    FreeMediaType(type);
    // Re-zeroed so the caller gets "no stream" and can free the result whatever happened.
    type = AM_MEDIA_TYPE{};
  }
  return type;
}

}  // namespace

// Always returns a channel, even a half-built one. The caller tells success by IsStarted and must
// still close it.
std::unique_ptr<BroadcastChannel> ConstructBroadcastChannel(const net::SocketAddress& bind,
                                                            const AM_MEDIA_TYPE* video,
                                                            const AM_MEDIA_TYPE* audio,
                                                            int clientsPerRoute, int routeCount,
                                                            const ChannelServices& services) {
  auto channel = std::make_unique<BroadcastChannel>();
  channel->clock = services.clock != nullptr ? services.clock : os::TheSystemClock();
  channel->sockets = services.sockets != nullptr ? services.sockets : net::TheSystemSocketFactory();
  // Routes and their sizes are bounded by the ring's per-route entries and the datagram size.
  if (clientsPerRoute < 1 || clientsPerRoute > protocol::MaxClientsPerRoute || routeCount < 1 ||
      routeCount > protocol::MaxRoutes) {
    channel->failure = StartFailure::kBadSize;
    return channel;
  }
  channel->clientsPerRoute = clientsPerRoute;
  channel->routeCount = routeCount;
  // Set before the thread exists, so its loop sees it from the start. CloseBroadcastChannel clears
  // it only for a joinable thread.
  channel->running = true;

  channel->clients = ClientTable::Create();
  if (channel->clients == nullptr) {
    channel->failure = StartFailure::kTable;
    return channel;
  }
  for (Slot& slot : channel->slots) slot.Clear();

  // If the video copy fails, audioType keeps its all-zero initializer, so closing frees both
  // either way.
  if (!CopyType(&channel->videoType, video) || !CopyType(&channel->audioType, audio)) {
    channel->failure = StartFailure::kMemory;
    return channel;
  }
  // One usable stream is enough: an unknown major type for video next to a real audio type still
  // starts.
  if (!IsVideo(&channel->videoType) && !IsAudio(&channel->audioType)) {
    channel->failure = StartFailure::kNoStream;
    return channel;
  }
  // The reply to a MediaTypesRequest is assembled in the datagram buffer.
  const uint64_t replySize = protocol::MediaTypesReplyMinSize +
                             uint64_t{channel->videoType.cbFormat} + channel->audioType.cbFormat;
  // The sum is done in 64 bits, so two large 32-bit cbFormat values cannot wrap to a small total.
  // For example, 144 + 9838 + 18 = 10000 still passes, and one byte more stops here.
  if (replySize > protocol::DatagramMax) {
    channel->failure = StartFailure::kReplyTooLarge;
    return channel;
  }

  channel->socket = channel->sockets->CreateUdpSocket();
  if (channel->socket == nullptr) {
    channel->failure = StartFailure::kSocket;
    return channel;
  }
  if (!channel->socket->Bind(bind)) {
    channel->failure = StartFailure::kBind;
    return channel;
  }
  // Started last, so the thread only ever sees a fully built channel, and joinability alone marks
  // success.
  channel->thread = std::thread(RunNetworkThread, channel.get());
  return channel;
}

void OpenBroadcastChannel(GrabberPair* pair, const char* bindAddress, int port, int clientsPerRoute,
                          int routeCount, const ChannelServices& services) {
  AM_MEDIA_TYPE video = ConnectedType(pair->videoGrabberControl);
  AM_MEDIA_TYPE audio = ConnectedType(pair->audioGrabberControl);
  // When neither type is usable, pair->channel is left exactly as it was.
  if (IsVideo(&video) || IsAudio(&audio)) {
    const net::SocketAddress bind{net::InetAddr(bindAddress), htons(static_cast<uint16_t>(port))};
    std::unique_ptr<BroadcastChannel> channel =
        ConstructBroadcastChannel(bind, &video, &audio, clientsPerRoute, routeCount, services);
    // The media type copies are plain C structs, so they are freed by Close before reset deletes
    // the channel. release() then stores null.
    if (!IsStarted(*channel)) {
      CloseBroadcastChannel(channel.get());
      channel.reset();
    }
    pair->channel = channel.release();
  }
  // Construct made its own copies, so the local types are freed on every path.
  FreeMediaType(video);
  FreeMediaType(audio);
}

void CloseBroadcastChannel(BroadcastChannel* channel) {
  // Clearing `running` lets the loop end. Join waits for it before the socket and table it uses go
  // away.
  if (channel->thread.joinable()) {
    channel->running = false;
    channel->thread.join();
  }
  // Closed only after the join, so the thread never touches a closed socket.
  if (channel->socket != nullptr) {
    channel->socket->Close();
    channel->socket.reset();
  }
  FreeMediaType(channel->videoType);
  FreeMediaType(channel->audioType);
  channel->clients.reset();  // closes the table and deletes its file
}

// Null is a no-op, so callers can pass an unset pair field.
void DestroyBroadcastChannel(BroadcastChannel* channel) {
  if (channel == nullptr) return;
  CloseBroadcastChannel(channel);
  delete channel;
}

}  // namespace velmora::server
