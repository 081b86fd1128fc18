/*
 * Sends one media types request, then waits out a fixed deadline for the first datagram from the
 * server's port and parses it into the answer's video and audio types. Datagrams from other ports
 * are read and dropped, and a bad first reply ends the wait with failure.
 */
#include "client/engine/media_types_request.h"

#include <chrono>

#include "protocol/commands.h"
#include "protocol/media_types_reply.h"
#include "protocol/wire_format.h"

namespace velmora::client {

bool RequestMediaTypes(net::UdpSocket& socket, const net::SocketAddress& server,
                       std::span<uint8_t> datagram, MediaTypesAnswer* answer) {
  using Clock = std::chrono::steady_clock;
  socket.SendTo(protocol::MediaTypesRequestDatagram.data(),
                protocol::MediaTypesRequestDatagram.size(), server);
  const auto deadline = Clock::now() + std::chrono::milliseconds(protocol::MediaTypesReplyWaitMs);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The time left is worked out again on each pass, so datagrams from strangers never stretch
    // the wait past the deadline.
    if (left <= 0 || !socket.WaitReadable(static_cast<uint32_t>(left))) return false;
    net::SocketAddress from;
    const int length = socket.ReceiveFrom(datagram.data(), datagram.size(), &from);
    if (length < 0 || from.port != server.port) continue;
    if (FAILED(protocol::ParseMediaTypesReply(datagram.first(static_cast<size_t>(length)),
                                              &answer->video, &answer->audio))) {
      return false;
    }
    answer->replyFrom = from;
    return true;
  }
}

}  // namespace velmora::client
