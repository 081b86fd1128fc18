// StreamSpy: a bare route member inside the test process. It asks a running broadcaster for its
// media types, joins, acknowledges every RouteDatagram the broadcaster sends it (so the server
// has no slots to resend on its account) and remembers the newest slot contents and sample
// numbers and ticks of each stream. A test uses what it saw to forge traffic that looks like
// the live stream: real slot contents with bytes changed, chunk headers with numbers and ticks
// next to the real ones.
//
// Thread safety: none; one thread polls it and reads what it saw. It owns its socket, bound to
// 127.0.0.1, which the test may also use to send from.
#ifndef VELMORA_TESTS_TESTING_STREAM_SPY_H_
#define VELMORA_TESTS_TESTING_STREAM_SPY_H_

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/net/socket_address.h"
#include "platform/net/testing/loopback.h"
#include "platform/net/udp_socket.h"
#include "protocol/chunk_scanner.h"
#include "protocol/commands.h"
#include "protocol/route_datagram.h"
#include "protocol/sample_chunk.h"
#include "protocol/wire_format.h"

namespace velmora::testing {

class StreamSpy {
 public:
  // What the spy last saw of one stream: its newest sample number and that sample's tick.
  struct StreamPosition {
    uint32_t number = 0;
    uint32_t tick = 0;
  };

  // Binds the socket; check ok().
  StreamSpy() : socket_(net::testing::BoundLoopbackSocket()) {}

  bool ok() const { return socket_ != nullptr; }
  net::UdpSocket& socket() { return *socket_; }

  // Asks the broadcaster on 127.0.0.1:`port` (host order) for its media types and, once they
  // came, joins. False if no reply came within the loopback helpers' patience.
  bool Join(uint16_t port) {
    server_ = net::testing::Loopback(htons(port));
    Send(protocol::MediaTypesRequestDatagram);
    net::SocketAddress from;
    while (std::optional<std::vector<uint8_t>> reply = net::testing::Receive(*socket_, &from)) {
      if (from == server_) {
        Send(protocol::JoinRequestDatagram);
        return true;
      }
    }
    return false;
  }

  // Leaves the broadcaster's table at once, so that it stops sending here.
  void Leave() { Send(protocol::LeaveNoticeDatagram); }

  // Handles every datagram waiting now, or the first to come within `timeoutMs`.
  void Poll(uint32_t timeoutMs = 0) {
    std::vector<uint8_t> buffer(protocol::DatagramMax);
    for (bool first = true; socket_->WaitReadable(first ? timeoutMs : 0); first = false) {
      net::SocketAddress from;
      const int length = socket_->ReceiveFrom(buffer.data(), buffer.size(), &from);
      protocol::RouteDatagram route;
      if (length <= 0 || !(from == server_) ||
          !protocol::ParseRouteDatagram({buffer.data(), static_cast<size_t>(length)}, &route)) {
        continue;
      }
      socket_->SendTo(route.slotContent.data(), protocol::SlotAckSize, server_);
      Remember(route.slotContent);
    }
  }

  // Polls until the first slot content came; false if none came within `patience`.
  bool WaitForContent(std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (contents_.empty() && std::chrono::steady_clock::now() < deadline) Poll(100);
    return !contents_.empty();
  }

  // The newest slot contents, newest last; at most kKept of them.
  const std::deque<std::vector<uint8_t>>& contents() const { return contents_; }
  const StreamPosition& video() const { return video_; }
  const StreamPosition& audio() const { return audio_; }

 private:
  static constexpr size_t kKept = 8;

  template <size_t N>
  void Send(const std::array<uint8_t, N>& command) {
    socket_->SendTo(command.data(), command.size(), server_);
  }

  void Remember(std::span<const uint8_t> content) {
    contents_.emplace_back(content.begin(), content.end());
    if (contents_.size() > kKept) contents_.pop_front();
    protocol::ChunkScanner scanner(content);
    protocol::ScannedChunk chunk;
    while (scanner.Next(&chunk)) {
      const uint32_t number = protocol::SampleNumberOf(chunk.header.TypeAndIndex);
      StreamPosition& position =
          protocol::IsAudioIndex(chunk.header.TypeAndIndex) ? audio_ : video_;
      if (number >= position.number) position = {number, chunk.header.StartTickCount};
    }
  }

  std::unique_ptr<net::UdpSocket> socket_;
  net::SocketAddress server_;
  std::deque<std::vector<uint8_t>> contents_;
  StreamPosition video_;
  StreamPosition audio_;
};

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_TESTING_STREAM_SPY_H_
