// The client's half of the media type handshake: one MediaTypesRequest, then up to one second
// for the server's MediaTypesReply. The request is never repeated.
//
// Only a datagram from the server's port is taken as the reply (a server bound to 0.0.0.0 may
// answer from another of its addresses than the one addressed); anything else that arrives in
// the second is passed over. The address and port the reply came from are where the client
// then accepts RouteDatagrams from.
#ifndef VELMORA_CLIENT_ENGINE_MEDIA_TYPES_REQUEST_H_
#define VELMORA_CLIENT_ENGINE_MEDIA_TYPES_REQUEST_H_

#include <span>

#include "platform/media/media_type.h"
#include "platform/net/socket_address.h"
#include "platform/net/udp_socket.h"

namespace velmora::client {

struct MediaTypesAnswer {
  AM_MEDIA_TYPE video = {};  // all zero when the server has no such stream
  AM_MEDIA_TYPE audio = {};
  net::SocketAddress replyFrom;
};

// Sends the request to `server` and waits for the reply, using `datagram` (DatagramMax bytes)
// to receive it. True with *answer filled (the caller frees both types with FreeMediaType);
// false when no reply came within the second or the reply was too short for the records and
// format blocks it announces, or memory ran out.
bool RequestMediaTypes(net::UdpSocket& socket, const net::SocketAddress& server,
                       std::span<uint8_t> datagram, MediaTypesAnswer* answer);

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_ENGINE_MEDIA_TYPES_REQUEST_H_
