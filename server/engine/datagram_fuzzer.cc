// libFuzzer target: the server's network thread, one datagram or dispatch pass at a time.
//
// A real BroadcastChannel is built (client table in a private temporary directory, ring, media
// types) with a socket that records what it sends instead of sending it and a clock that moves
// only when the input says so; its thread is stopped at once, and the target then drives the
// thread's own steps, NetworkThread::HandleDatagram and NetworkThread::DispatchPass, with
// samples added through the real AddSample in between.
//
// Input: a header of routeCount (1 + byte % 10), clientsPerRoute (1 + byte % 100), the number
// of distinct clients N (1 + byte % 128), the streams (byte % 3: video, audio, both), the two
// format block sizes (16 * byte each) and the start tick (4 bytes, little-endian); then
// operations of one byte, op & 7 the kind and op >> 3 an argument a:
//   0 JoinRequest, 1 LeaveNotice, 3 MediaTypesRequest: from client (next byte % N);
//   2 SlotAck from client (next byte % N) of the first 6 content bytes of slot a % 12;
//   4 any datagram from client (next byte % N): a length byte, then that many bytes;
//   5 AddSample: tag 'A' when a & 1 else 'V', marks from a's bits 1-3, size a 16-bit
//     little-endian number plus 65536 when a & 16 (so 0 and sizes above the largest occur);
//   6 the clock moves 4 * v^2 + a ms for the next byte v (0 to 260 s: resends after 1000 ms and
//     expiry after 50000 ms);
//   7 a dispatch pass.
//
// After every operation the target checks, besides what the sanitizers catch:
// - the client table holds at most routeCount * clientsPerRoute records, no two for one address
//   and port, every "Group" within 0..routeCount - 1 and at most clientsPerRoute members per
//   route; a JoinRequest places its sender when there is room and keeps a member's route; a
//   LeaveNotice removes its sender; no other datagram adds or removes a client;
// - a MediaTypesRequest gets exactly one send, to its sender, of 144 bytes plus both format
//   blocks; no other datagram makes a send; an acknowledgement marks at most one slot, not the
//   open one, only for the route of a known sender, and only a slot that begins with its bytes;
// - every RouteDatagram of a pass is at most DatagramMax bytes with at most clientsPerRoute - 1
//   peers; its destination and peers are distinct members of one route r and, after the pass,
//   exactly the members of r; its content is that of a closed slot that r has not
//   acknowledged; no slot goes to one route twice in one pass.
#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/media/buffer_media_sample.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type.h"
#include "platform/net/socket_address.h"
#include "platform/net/socket_factory.h"
#include "platform/net/udp_socket.h"
#include "platform/os/clock.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "protocol/commands.h"
#include "protocol/route_datagram.h"
#include "protocol/wire_format.h"
#include "server/engine/add_sample.h"
#include "server/engine/broadcast_channel.h"
#include "server/engine/client_table.h"
#include "server/engine/network_thread.h"
#include "server/engine/slot.h"

namespace velmora::server {
namespace {

using Bytes = std::vector<uint8_t>;

void Check(bool condition, const char* broken) {
  if (condition) return;
  std::fprintf(stderr, "server datagram fuzzer: %s\n", broken);
  std::abort();
}

// Time that moves only when told to. Sleeping returns at once: the channel's own thread runs
// only for the moment between its start and its stop.
class StepClock final : public os::Clock {
 public:
  explicit StepClock(uint32_t start) : now_(start) {}
  uint32_t TickCount() override { return now_; }
  void Sleep(uint32_t) override {}
  void Advance(uint32_t ms) { now_ += ms; }

 private:
  std::atomic<uint32_t> now_;
};

struct SentDatagram {
  net::SocketAddress to;
  Bytes bytes;
};

// Keeps what the channel sends; nothing is ever waiting to be received.
class LoggingSocket final : public net::UdpSocket {
 public:
  bool Bind(const net::SocketAddress&) override { return true; }
  int SendTo(const void* data, size_t length, const net::SocketAddress& to) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    sends_.push_back({to, Bytes(bytes, bytes + length)});
    return static_cast<int>(length);
  }
  int ReceiveFrom(void*, size_t, net::SocketAddress*) override { return -1; }
  bool WaitReadable(uint32_t) override { return false; }
  std::optional<net::SocketAddress> LocalAddress() override { return std::nullopt; }
  void Close() override {}

  // The sends since the last call.
  std::vector<SentDatagram> TakeSends() { return std::exchange(sends_, {}); }

 private:
  std::vector<SentDatagram> sends_;
};

class LoggingSocketFactory final : public net::SocketFactory {
 public:
  std::unique_ptr<net::UdpSocket> CreateUdpSocket() override {
    auto socket = std::make_unique<LoggingSocket>();
    last_ = socket.get();
    return socket;
  }
  // The socket made last; the channel owns it.
  LoggingSocket* last() const { return last_; }

 private:
  LoggingSocket* last_ = nullptr;
};

// Reads the input front to back; past its end every read gives zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(data, size) {}
  bool empty() const { return rest_.empty(); }
  uint8_t Byte() {
    const std::span<const uint8_t> byte = Take(1);
    return byte.empty() ? 0 : byte[0];
  }
  uint16_t Le16() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  uint32_t Le32() {
    const uint32_t low = Le16();
    return low | uint32_t{Le16()} << 16;
  }
  std::span<const uint8_t> Take(size_t count) {
    const std::span<const uint8_t> taken = rest_.first(std::min(count, rest_.size()));
    rest_ = rest_.subspan(taken.size());
    return taken;
  }

 private:
  std::span<const uint8_t> rest_;
};

// Client i of the input: four addresses (one of them 0) times ports from 40000 up.
net::SocketAddress ClientAddress(uint32_t index) {
  static const uint32_t kAddresses[] = {net::InetAddr("127.0.0.1"), net::InetAddr("10.0.0.7"),
                                        net::InetAddr("192.168.5.9"), 0};
  return {kAddresses[index % 4], htons(static_cast<uint16_t>(40000 + index / 4))};
}

using ClientKey = std::pair<uint32_t, uint16_t>;

ClientKey KeyOf(const net::SocketAddress& client) { return {client.address, client.port}; }
ClientKey KeyOf(const protocol::Peer& peer) { return {peer.address, peer.port}; }

// The client table as its "Group" index reads it: each client's route. Checks the table's
// invariants on the way. (Every Ledra call costs a fresh stream, so the table is read once per
// step.)
using Routes = std::map<ClientKey, int32_t>;

Routes CheckClientTable(BroadcastChannel& channel) {
  ClientTable& table = *channel.clients;
  const int32_t count = table.count();
  Check(count >= 0 && count <= channel.routeCount * channel.clientsPerRoute,
        "the client table holds more clients than its routes have room for");
  Routes routes;
  std::vector<int32_t> members(static_cast<size_t>(channel.routeCount), 0);
  int32_t previousGroup = 0;
  for (int32_t position = 1; position <= count; ++position) {
    Check(table.Read(ClientTable::kGroup, position), "a client record cannot be read");
    const int32_t group = table.CurrentGroup();
    Check(group >= 0 && group < channel.routeCount, "a client's Group is not a route");
    Check(group >= previousGroup, "the Group index is out of order");
    previousGroup = group;
    Check(routes.emplace(KeyOf(table.CurrentClient()), group).second,
          "two client records share an address and port");
    Check(++members[static_cast<size_t>(group)] <= channel.clientsPerRoute,
          "a route has more members than clientsPerRoute");
  }
  return routes;
}

struct AckedState {
  uint8_t acked[kSlotCount][protocol::MaxRoutes];
};

AckedState AckedOf(const BroadcastChannel& channel) {
  AckedState state;
  for (int s = 0; s < kSlotCount; ++s) {
    std::memcpy(state.acked[s], channel.slots[s].acked, sizeof state.acked[s]);
  }
  return state;
}

// One datagram from `from`, checked against what the channel must do with it. *routes is the
// table before it and becomes the table after it.
void Receive(BroadcastChannel& channel, NetworkThread& thread, LoggingSocket& socket, uint32_t now,
             std::span<const uint8_t> bytes, const net::SocketAddress& from, Routes* routes) {
  const Routes before = std::move(*routes);
  const AckedState ackedBefore = AckedOf(channel);
  std::copy(bytes.begin(), bytes.end(), channel.datagram);
  thread.HandleDatagram(bytes.size(), from, now);

  const std::vector<SentDatagram> sends = socket.TakeSends();
  if (bytes.size() == 1 && bytes[0] == protocol::MediaTypesRequestCommand) {
    Check(sends.size() == 1 && sends[0].to == from,
          "a MediaTypesRequest got other than one reply to its sender");
    Check(sends[0].bytes.size() == protocol::MediaTypesReplyMinSize + channel.videoType.cbFormat +
                                       channel.audioType.cbFormat,
          "a MediaTypesReply is not 144 bytes plus both format blocks");
  } else {
    Check(sends.empty(), "a datagram other than a MediaTypesRequest was answered");
  }

  const AckedState ackedAfter = AckedOf(channel);
  int marked = 0;
  for (int s = 0; s < kSlotCount; ++s) {
    for (int32_t r = 0; r < protocol::MaxRoutes; ++r) {
      if (ackedAfter.acked[s][r] == ackedBefore.acked[s][r]) continue;
      ++marked;
      const auto sender = before.find(KeyOf(from));
      Check(bytes.size() == protocol::SlotAckSize && sender != before.end() &&
                sender->second == r && ackedBefore.acked[s][r] == 0 && s != channel.currentSlot &&
                std::memcmp(channel.slots[s].content, bytes.data(), protocol::SlotAckSize) == 0,
            "a slot was marked acknowledged by something other than its route's SlotAck");
    }
  }
  Check(marked <= 1, "one SlotAck marked more than one slot");

  *routes = CheckClientTable(channel);
  const Routes& after = *routes;
  const bool known = after.count(KeyOf(from)) > 0;
  if (bytes.size() == 1 && bytes[0] == protocol::JoinRequestCommand) {
    const bool full =
        before.size() == static_cast<size_t>(channel.routeCount * channel.clientsPerRoute);
    Check(known || full, "a JoinRequest with room in the table did not place its sender");
    if (const auto was = before.find(KeyOf(from)); was != before.end()) {
      Check(after.at(KeyOf(from)) == was->second, "a JoinRequest moved a member to another route");
    }
  } else if (bytes.size() == 1 && bytes[0] == protocol::LeaveNoticeCommand) {
    Check(!known, "a LeaveNotice left its sender in the table");
  } else {
    Check(after.size() == before.size(), "a datagram other than a join or leave changed the table");
  }
}

// One dispatch pass at `now`, checked against the table and the ring as they stand after it.
// *routes becomes the table after it.
void Dispatch(BroadcastChannel& channel, NetworkThread& thread, LoggingSocket& socket, uint32_t now,
              Routes* table) {
  thread.DispatchPass();
  *table = CheckClientTable(channel);
  const Routes& routes = *table;
  std::set<std::pair<int, int32_t>> sent;  // (slot, route)
  for (const SentDatagram& send : socket.TakeSends()) {
    Check(send.bytes.size() <= protocol::DatagramMax, "a RouteDatagram is over DatagramMax bytes");
    protocol::RouteDatagram route;
    Check(protocol::ParseRouteDatagram(send.bytes, &route), "a send is not a RouteDatagram");
    Check(route.peerCount <= static_cast<uint32_t>(channel.clientsPerRoute - 1),
          "a RouteDatagram lists more peers than a route has other members");
    Check(route.slotContent.size() <= protocol::SlotContentMax,
          "a RouteDatagram carries more than a slot");

    const auto head = routes.find(KeyOf(send.to));
    Check(head != routes.end(), "a RouteDatagram went to a client the table does not hold");
    const int32_t r = head->second;
    std::set<ClientKey> listed = {head->first};
    for (uint32_t i = 0; i < route.peerCount; ++i) {
      const ClientKey peer = KeyOf(route.PeerAt(i));
      const auto member = routes.find(peer);
      Check(member != routes.end() && member->second == r,
            "a peer entry is not a member of the head's route");
      Check(listed.insert(peer).second, "a client is listed twice in one RouteDatagram");
    }
    size_t members = 0;
    for (const auto& [client, group] : routes) members += group == r ? 1 : 0;
    Check(listed.size() == members, "a RouteDatagram leaves out members of its route");

    int slot = -1;
    for (int s = 0; s < kSlotCount; ++s) {
      const Slot& candidate = channel.slots[s];
      if (s == channel.currentSlot || candidate.used == 0 ||
          static_cast<size_t>(candidate.used) != route.slotContent.size() ||
          std::memcmp(candidate.content, route.slotContent.data(), route.slotContent.size()) != 0) {
        continue;
      }
      if (candidate.acked[r] == 0 && candidate.sentTick[r] == now) slot = s;
    }
    Check(slot >= 0, "a RouteDatagram is not a closed slot that its route still needs");
    Check(sent.insert({slot, r}).second, "one pass sent a slot to a route twice");
  }
}

struct StreamType {
  AM_MEDIA_TYPE type = {};
  Bytes format;

  StreamType(const GUID& majortype, size_t formatSize) : format(formatSize, 0x5A) {
    type.majortype = majortype;
    type.cbFormat = static_cast<ULONG>(formatSize);
    type.pbFormat = format.empty() ? nullptr : format.data();
  }
};

// Table files go to a private directory that goes away with the process.
os::testing::ScopedTmpdir* privateTmpdir = nullptr;

}  // namespace
}  // namespace velmora::server

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::server::privateTmpdir = new velmora::os::testing::ScopedTmpdir();
  std::atexit([] { delete velmora::server::privateTmpdir; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace server = velmora::server;
  namespace protocol = velmora::protocol;
  using server::Check;

  server::Input input(data, size);
  const int routeCount = 1 + input.Byte() % 10;
  const int clientsPerRoute = 1 + input.Byte() % 100;
  const uint32_t clientCount = 1 + input.Byte() % 128u;
  const int streams = input.Byte() % 3;
  const server::StreamType video(velmora::MEDIATYPE_Video, 16u * input.Byte());
  const server::StreamType audio(velmora::MEDIATYPE_Audio, 16u * input.Byte());
  server::StepClock clock(input.Le32());
  server::LoggingSocketFactory sockets;

  std::unique_ptr<server::BroadcastChannel> channel = server::ConstructBroadcastChannel(
      {}, streams == 1 ? nullptr : &video.type, streams == 0 ? nullptr : &audio.type,
      clientsPerRoute, routeCount, server::ChannelServices{&clock, &sockets});
  Check(server::IsStarted(*channel), "the channel did not start");
  // From here on the target is the thread.
  channel->running = false;
  channel->thread.join();
  server::LoggingSocket& socket = *sockets.last();
  Check(socket.TakeSends().empty(), "an idle channel sent something");
  server::NetworkThread thread(channel.get());
  server::Routes routes = server::CheckClientTable(*channel);

  auto client = [&] { return server::ClientAddress(input.Byte() % clientCount); };
  auto receive = [&](std::span<const uint8_t> bytes, const velmora::net::SocketAddress& from) {
    server::Receive(*channel, thread, socket, clock.TickCount(), bytes, from, &routes);
  };
  while (!input.empty()) {
    const uint8_t op = input.Byte();
    const uint32_t a = op >> 3;
    switch (op & 7) {
      case 0:
        receive(protocol::JoinRequestDatagram, client());
        break;
      case 1:
        receive(protocol::LeaveNoticeDatagram, client());
        break;
      case 2: {
        uint8_t ack[protocol::SlotAckSize];
        std::memcpy(ack, channel->slots[a % server::kSlotCount].content, sizeof ack);
        receive(ack, client());
        break;
      }
      case 3:
        receive(protocol::MediaTypesRequestDatagram, client());
        break;
      case 4: {
        const velmora::net::SocketAddress from = client();
        const std::span<const uint8_t> bytes = input.Take(input.Byte());
        receive(bytes, from);
        break;
      }
      case 5: {
        const uint32_t size = input.Le16() + ((a & 16) != 0 ? 0x10000u : 0u);
        server::Bytes bytes(size);
        for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + size);
        velmora::ComPtr<velmora::BufferMediaSample> sample =
            velmora::BufferMediaSample::CopyOf(bytes);
        Check(sample.Get() != nullptr, "no media sample could be made");
        sample->SetSyncPoint((a & 2) != 0);
        sample->SetPreroll((a & 4) != 0);
        sample->SetDiscontinuity((a & 8) != 0);
        server::AddSample(channel.get(), sample.Get(), (a & 1) != 0 ? 'A' : 'V');
        Check(socket.TakeSends().empty(), "AddSample sent something");
        break;
      }
      case 6: {
        const uint32_t v = input.Byte();
        clock.Advance(4 * v * v + a);
        break;
      }
      case 7:
        server::Dispatch(*channel, thread, socket, clock.TickCount(), &routes);
        break;
    }
  }
  server::CloseBroadcastChannel(channel.get());
  return 0;
}
