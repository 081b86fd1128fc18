// BroadcastChannel: the server's network engine. It owns the server's UDP socket, the table of
// joined clients, the ring of 12 packet slots that AddSample fills, and one network thread that
// answers clients, places them in routes and sends every closed slot to every route that has not
// acknowledged it, through a head that changes in turn through the route's members.
//
// Ownership: the GrabberPair owns the channel (OpenBroadcastChannel stores it there,
// DestroyGrabberPair closes and frees it). The channel owns its media type copies, socket,
// table and thread. The clock and socket factory are lent by the creator and must outlive it.
//
// Threads and locks:
// - the network thread alone uses the socket's receive side, `datagram` and `clients`;
// - `lock` guards `slots` and `currentSlot`; AddSample takes it per sample on the streaming
//   threads, the network thread for its whole dispatch pass and while it marks an
//   acknowledgement; nothing else is locked while it is held;
// - `videoCount` is touched only by the video streaming thread, `audioCount` only by the audio
//   one;
// - construction and CloseBroadcastChannel run on the creator's thread, which joins the network
//   thread before anything is freed.
#ifndef VELMORA_SERVER_ENGINE_BROADCAST_CHANNEL_H_
#define VELMORA_SERVER_ENGINE_BROADCAST_CHANNEL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/media/media_type.h"
#include "platform/net/socket_address.h"
#include "platform/net/socket_factory.h"
#include "platform/os/clock.h"
#include "protocol/wire_format.h"
#include "server/engine/channel_stats.h"
#include "server/engine/client_table.h"
#include "server/engine/slot.h"

namespace velmora::server {

struct GrabberPair;

// What a channel takes from the world: time and sockets. The defaults are the system's.
struct ChannelServices {
  os::Clock* clock = nullptr;             // null: the system clock
  net::SocketFactory* sockets = nullptr;  // null: the system's sockets
};

// Why a channel did not start, for tools that explain it; the programs only look at whether the
// thread runs.
enum class StartFailure {
  kNone,
  kBadSize,        // routes outside 1..10 or clients per route outside 1..100
  kTable,          // the client table or its temporary file could not be made
  kMemory,         // a media type could not be copied
  kNoStream,       // neither a video nor an audio type
  kReplyTooLarge,  // the two media types do not fit in one MediaTypesReply
  kSocket,         // no socket
  kBind,           // the socket could not be bound to the address and port
};

struct BroadcastChannel {
  AM_MEDIA_TYPE videoType = {};  // the video grabber's connected type, all zero when none
  AM_MEDIA_TYPE audioType = {};  // the audio grabber's connected type, all zero when none
  std::unique_ptr<net::UdpSocket> socket;
  uint8_t datagram[protocol::DatagramMax];  // receive buffer; also assembles RouteDatagrams
  std::unique_ptr<ClientTable> clients;
  Slot slots[kSlotCount];                      // guarded by lock
  int32_t rotation[protocol::MaxRoutes] = {};  // next head within each route (network thread)
  int32_t currentSlot = 0;                     // the slot AddSample fills; guarded by lock
  std::thread thread;                          // not joinable when it was not started
  std::mutex lock;
  int32_t clientsPerRoute = 0;  // 1..100
  int32_t routeCount = 0;       // 1..10
  std::atomic<bool> running{false};
  int32_t videoCount = 0;  // video streaming thread only
  int32_t audioCount = 0;  // audio streaming thread only
  os::Clock* clock = nullptr;
  net::SocketFactory* sockets = nullptr;
  ChannelStats stats;
  StartFailure failure = StartFailure::kNone;  // set by a construction that stops early
};

// Reads the connected media types of the pair's two grabber controls and, when the video type
// is video or the audio type is audio, creates a channel bound to `bindAddress` (inet_addr
// text) and `port` and stores it in the pair's channel field; a channel whose thread did not
// start is closed and null is stored instead. When neither type is acceptable nothing is created
// and the field is not written.
void OpenBroadcastChannel(GrabberPair* pair, const char* bindAddress, int port, int clientsPerRoute,
                          int routeCount, const ChannelServices& services = {});

// Builds a channel: table, ring, media type copies, socket bound to `bind`, network thread.
// Any failure stops construction early and leaves the thread not started, which is how the
// caller learns of it; the caller then destroys the channel with DestroyBroadcastChannel.
// `video` and `audio` may be null (no such stream). A pair of types whose MediaTypesReply
// would not fit in one datagram does not start.
std::unique_ptr<BroadcastChannel> ConstructBroadcastChannel(const net::SocketAddress& bind,
                                                            const AM_MEDIA_TYPE* video,
                                                            const AM_MEDIA_TYPE* audio,
                                                            int clientsPerRoute, int routeCount,
                                                            const ChannelServices& services = {});

// True when the channel's network thread runs.
inline bool IsStarted(const BroadcastChannel& channel) { return channel.thread.joinable(); }

// Tears a channel down in order: network thread stopped and joined, socket closed, media type
// copies freed, table closed and its file deleted. Accepts a half-built channel; the grabber
// callbacks must no longer reach it.
void CloseBroadcastChannel(BroadcastChannel* channel);

// CloseBroadcastChannel, then frees the channel. Null is accepted.
void DestroyBroadcastChannel(BroadcastChannel* channel);

// The network thread's body (network_thread.cc): runs until `running` is cleared.
void RunNetworkThread(BroadcastChannel* channel);

}  // namespace velmora::server

#endif  // VELMORA_SERVER_ENGINE_BROADCAST_CHANNEL_H_
