#include "server/engine/network_thread.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "ledra.h"
#include "protocol/datagram_kind.h"
#include "protocol/media_types_reply.h"
#include "protocol/route_datagram.h"

namespace velmora::server {

using protocol::ClientSilenceMs;
using protocol::SlotResendMs;

void NetworkThread::Run() {
  while (channel_.running) {
    Drain();
    DispatchPass();
    CountMembers();
    channel_.clock->Sleep(10);
  }
}

void NetworkThread::Send(size_t length, const net::SocketAddress& to) {
  if (socket_.SendTo(channel_.datagram, length, to) > 0) channel_.stats.bytesSent += length;
}

// Publishes the size of each route for observers, when the table may have changed.
void NetworkThread::CountMembers() {
  if (!membersMayHaveMoved_) return;
  membersMayHaveMoved_ = false;
  for (int32_t route = 0; route < channel_.routeCount; ++route) {
    const int32_t first = clients_.SeekGroup(route, 0);
    const int32_t next = clients_.SeekGroup(route + 1, 0);
    channel_.stats.routeMembers[route] = first > 0 && next >= first ? next - first : 0;
  }
}

// Handles every datagram waiting now; never blocks.
void NetworkThread::Drain() {
  while (channel_.running && socket_.IsReadable()) {
    net::SocketAddress from;
    const int length = socket_.ReceiveFrom(channel_.datagram, sizeof channel_.datagram, &from);
    if (length < 0) continue;  // nothing after all, or longer than any datagram of ours
    HandleDatagram(static_cast<size_t>(length), from, channel_.clock->TickCount());
  }
}

void NetworkThread::HandleDatagram(size_t length, const net::SocketAddress& from, uint32_t now) {
  switch (protocol::ClassifyAtServer({channel_.datagram, length})) {
    case protocol::ServerMessage::kMediaTypesRequest:
      AnswerMediaTypes(from);
      break;
    case protocol::ServerMessage::kJoinRequest:
      Join(from, now);
      break;
    case protocol::ServerMessage::kLeaveNotice:
      if (int32_t position = clients_.Find(from); position > 0) {
        clients_.Delete(ClientTable::kAddrPort, position);
        membersMayHaveMoved_ = true;
      }
      break;
    case protocol::ServerMessage::kSlotAck:
      Acknowledge(from, now);
      break;
    case protocol::ServerMessage::kIgnored:
      break;
  }
}

void NetworkThread::AnswerMediaTypes(const net::SocketAddress& to) {
  const size_t length =
      protocol::BuildMediaTypesReply(channel_.videoType, channel_.audioType, channel_.datagram);
  if (length > 0) Send(length, to);
}

// Moves a known client to the end of its route with a fresh LastActive. False if unknown.
bool NetworkThread::Refresh(const net::SocketAddress& client, uint32_t now, int32_t* group) {
  const int32_t position = clients_.Find(client);
  if (position <= 0) return false;
  clients_.Read(ClientTable::kAddrPort, position);
  *group = clients_.CurrentGroup();
  clients_.Delete(ClientTable::kAddrPort, position);
  clients_.Add(client, *group, now);
  return true;
}

void NetworkThread::Join(const net::SocketAddress& client, uint32_t now) {
  int32_t group;
  if (Refresh(client, now, &group)) return;
  if (clients_.count() >= channel_.routeCount * channel_.clientsPerRoute) return;  // full
  clients_.Add(client, ChooseRoute(), now);
  membersMayHaveMoved_ = true;
}

// The lowest-numbered route with fewer than clientsPerRoute members; when every route below the
// last is full, the last one (which has room, since the table is below capacity).
int32_t NetworkThread::ChooseRoute() {
  int32_t previous = 1;
  for (int32_t group = 1; group < channel_.routeCount; ++group) {
    // The position of the first client of route `group` or higher: route group - 1 holds the
    // clients from `previous` up to it.
    const int32_t position = clients_.SeekGroup(group, 0);
    if (position - previous < channel_.clientsPerRoute) return group - 1;
    previous = position;
  }
  return channel_.routeCount - 1;
}

void NetworkThread::Acknowledge(const net::SocketAddress& client, uint32_t now) {
  int32_t group;
  if (!Refresh(client, now, &group)) return;
  if (group < 0 || group >= channel_.routeCount) return;  // cannot happen in a sound table
  std::lock_guard<std::mutex> guard(channel_.lock);
  for (int s = 0; s < kSlotCount; ++s) {
    if (s == channel_.currentSlot) continue;
    // The slot is named by the first 6 bytes of its content, whatever `used` says.
    if (std::memcmp(channel_.slots[s].content, channel_.datagram, protocol::SlotAckSize) == 0) {
      channel_.slots[s].acked[group] = 1;
      ++channel_.stats.acks;
      break;
    }
  }
}

void NetworkThread::DispatchPass() {
  std::lock_guard<std::mutex> guard(channel_.lock);
  for (int s = (channel_.currentSlot + 1) % kSlotCount; s != channel_.currentSlot;
       s = (s + 1) % kSlotCount) {
    Slot& slot = channel_.slots[s];
    if (slot.used == 0) continue;
    for (int32_t route = 0; route < channel_.routeCount; ++route) {
      if (slot.acked[route]) continue;
      const uint32_t now = channel_.clock->TickCount();
      if (slot.sentTick[route] != 0 && os::TicksSince(slot.sentTick[route], now) > SlotResendMs) {
        slot.sentTick[route] = 0;
      }
      if (slot.sentTick[route] != 0) continue;
      const int32_t first = clients_.SeekGroup(route, LEDRA_SEEK_EXACT);
      if (first <= 0) continue;  // no member
      const int32_t last = clients_.SeekGroup(route, LEDRA_SEEK_EXACT | LEDRA_SEEK_LAST);
      SendToRoute(slot, route, first, last);
    }
  }
}

// Sends `slot` to the head of `route` (members at positions first..last of "Group") with the
// other live members as peers, in descending position order; drops members silent for too long
// on the way. The head moves on by one member for the route's next slot.
void NetworkThread::SendToRoute(Slot& slot, int32_t route, int32_t first, int32_t last) {
  int32_t head =
      channel_.rotation[route] <= last - first ? first + channel_.rotation[route] : first;
  protocol::Peer peers[protocol::MaxPeers + 1];
  size_t peerCount = 0;
  std::optional<protocol::Peer> destination;
  const uint32_t now = channel_.clock->TickCount();
  for (int32_t position = last; position >= first; --position) {
    clients_.Read(ClientTable::kGroup, position);
    const net::SocketAddress member = clients_.CurrentClient();
    if (os::TicksSince(clients_.CurrentLastActive(), now) > ClientSilenceMs) {
      clients_.Delete(ClientTable::kGroup, position);
      ++channel_.stats.clientsExpired;
      membersMayHaveMoved_ = true;
      --last;
      if (position < head) {
        --head;
      } else if (position == head) {
        if (peerCount == 0) {
          head = first;
        } else {
          // The member listed last now stands at this position: it becomes the head.
          destination = peers[--peerCount];
        }
      }
    } else if (position == head) {
      destination = protocol::Peer{member.address, member.port};
    } else if (peerCount < protocol::MaxPeers) {
      peers[peerCount++] = protocol::Peer{member.address, member.port};
    }
  }
  channel_.rotation[route] = head - first + 1;
  if (last < first || !destination) return;  // every member was silent: nothing to send
  const size_t length = protocol::BuildRouteDatagram(
      {peers, peerCount}, {slot.content, static_cast<size_t>(slot.used)}, channel_.datagram);
  if (length == 0) return;
  slot.sentTick[route] = now;
  if (slot.timesSent[route]++ == 0) {
    ++channel_.stats.slotsSent;
  } else {
    ++channel_.stats.resends;
  }
  Send(length, net::SocketAddress{destination->address, destination->port});
}

void RunNetworkThread(BroadcastChannel* channel) { NetworkThread(channel).Run(); }

}  // namespace velmora::server
