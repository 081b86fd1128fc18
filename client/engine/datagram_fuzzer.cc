// libFuzzer target: the client's receive thread, one received datagram at a time.
//
// Every datagram goes through ReceiveLoop::HandleDatagram, the code the receive thread runs, with
// a socket that records what the loop sends instead of sending it, a real SampleBuffer over a
// real sample table (in a private temporary directory) and a clock that moves only when the
// input says so. The input also ends passes: then the buffer's release step runs, time moves on
// and the next pass begins with the loop's keep-alive step, as in the thread.
//
// Input: a 4-byte start tick (little-endian), then records of
//   control (1 byte): bits 0-1 the sender: 0 and 3 the server (where RouteDatagrams are taken
//                     from), 1 a stranger on the server's address with another port, 2 a
//                     stranger on another address with the server's port;
//                     bit 2 a compact body; bits 3-7 v: when v > 0 the pass ends after this
//                     datagram and the clock moves 2 * v^3 ms (2 ms to 59.6 s);
//   length (2 bytes, little-endian, cut to DatagramMax and to the input left);
//   body: `length` bytes, or when compact a count byte and that many bytes, repeated to fill
//         `length` bytes (zeros when the count is 0), so that a small input holds the full
//         9401-byte chunks of long samples.
//
// After every step the target checks, besides what the sanitizers catch:
// - sends: a pass's keep-alive step sends one JoinRequest to the server exactly when one is due;
//   a RouteDatagram from the server that holds its peer list and a SlotAck makes one SlotAck of
//   its first 6 content bytes to the server, then one relay of the whole content to each peer
//   entry in order; every other datagram makes no send at all;
// - the sample table: no two records with one key; every record reads back whole, holds at
//   most MaxSampleSize bytes, and each 9387-byte piece of it is the payload of a chunk that
//   arrived for that sample number with that chunk number and that total length;
// - samples handed on hold at most MaxSampleSize bytes; the buffering notice comes at most once.
#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/engine/receive_loop.h"
#include "client/engine/sample_buffer.h"
#include "client/engine/sample_outlet.h"
#include "client/engine/sample_table.h"
#include "platform/net/socket_address.h"
#include "platform/net/udp_socket.h"
#include "platform/os/testing/manual_clock.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "protocol/byte_order.h"
#include "protocol/chunk_scanner.h"
#include "protocol/commands.h"
#include "protocol/sample_chunk.h"
#include "protocol/wire_format.h"

namespace velmora::client {
namespace {

using Bytes = std::vector<uint8_t>;

void Check(bool condition, const char* broken) {
  if (condition) return;
  std::fprintf(stderr, "client datagram fuzzer: %s\n", broken);
  std::abort();
}

const net::SocketAddress kServer{net::InetAddr("127.0.0.1"), htons(8425)};
const net::SocketAddress kSenders[4] = {
    kServer,
    {kServer.address, htons(8426)},
    {net::InetAddr("127.0.0.2"), kServer.port},
    kServer,
};

struct SentDatagram {
  net::SocketAddress to;
  Bytes bytes;
  friend bool operator==(const SentDatagram&, const SentDatagram&) = default;
};

// Keeps what the loop sends; nothing is ever waiting to be received.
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

// A running filter with both pins that checks what it is handed.
class CheckingOutlet final : public SampleOutlet {
 public:
  void LockFilter() override {
    Check(!locked_, "filter lock taken twice");
    locked_ = true;
  }
  void UnlockFilter() override {
    Check(locked_, "filter lock released while not held");
    locked_ = false;
  }
  bool IsRunning() override {
    Check(locked_, "filter state read without the filter lock");
    return true;
  }
  void Deliver(uint8_t, const uint8_t* block) override {
    Check(locked_, "sample delivered without the filter lock");
    uint32_t length;
    std::memcpy(&length, block, 4);
    Check(length <= protocol::MaxSampleSize, "a delivered sample is longer than any sample");
  }

 private:
  bool locked_ = false;
};

// Reads the input front to back; past its end every read gives zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(data, size) {}
  bool empty() const { return rest_.empty(); }
  uint8_t Byte() { return static_cast<uint8_t>(Next()); }
  uint16_t Le16() { return static_cast<uint16_t>(Next() | Next() << 8); }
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
  uint32_t Next() {
    const std::span<const uint8_t> byte = Take(1);
    return byte.empty() ? 0 : byte[0];
  }
  std::span<const uint8_t> rest_;
};

// What an independent reading of the datagrams says the client must do and may store.
class Model {
 public:
  // The sends a keep-alive step at `now` must make, and notes them.
  std::vector<SentDatagram> KeepAlive(uint32_t now) {
    if (joined_ && now - lastJoinOrAck_ <= protocol::JoinIntervalMs) return {};
    joined_ = true;
    lastJoinOrAck_ = now;
    return {{kServer,
             Bytes(protocol::JoinRequestDatagram.begin(), protocol::JoinRequestDatagram.end())}};
  }

  // The sends a datagram from `from` received at `now` must make. Notes the chunks its content
  // holds in *content (empty when the loop must not look at it).
  std::vector<SentDatagram> Receive(std::span<const uint8_t> datagram,
                                    const net::SocketAddress& from, uint32_t now,
                                    std::span<const uint8_t>* content) {
    *content = {};
    if (datagram.empty()) return {};
    if (datagram[0] != protocol::RouteDatagramMarker) {
      *content = datagram;
      return {};
    }
    if (!(from == kServer) || datagram.size() < protocol::RouteHeaderSize) return {};
    const uint64_t peers = protocol::LoadLittleEndian32(datagram.data() + 1);
    const uint64_t peersEnd = protocol::RouteHeaderSize + peers * protocol::PeerEntrySize;
    if (datagram.size() < peersEnd + protocol::SlotAckSize) return {};
    *content = datagram.subspan(static_cast<size_t>(peersEnd));
    std::vector<SentDatagram> sends;
    sends.push_back({kServer, Bytes(content->begin(), content->begin() + protocol::SlotAckSize)});
    for (uint64_t i = 0; i < peers; ++i) {
      const uint8_t* entry = datagram.data() + protocol::RouteHeaderSize + i * 6;
      net::SocketAddress peer;
      std::memcpy(&peer.address, entry, 4);
      std::memcpy(&peer.port, entry + 4, 2);
      sends.push_back({peer, Bytes(content->begin(), content->end())});
    }
    lastJoinOrAck_ = now;
    return sends;
  }

  // Notes every whole chunk of a content as a piece that a stored sample may hold.
  void NoteChunks(std::span<const uint8_t> content) {
    protocol::ChunkScanner scanner(content);
    protocol::ScannedChunk chunk;
    while (scanner.Next(&chunk)) {
      pieces_.insert(Piece(chunk.header.TypeAndIndex, chunk.header.ChunkNumber,
                           protocol::ChunkSampleLength(chunk.header), chunk.payload));
    }
  }

  // Whether bytes `piece` at chunk number `number` of a sample of `length` bytes numbered
  // `typeAndIndex` came in some chunk.
  bool Arrived(uint32_t typeAndIndex, uint32_t number, uint64_t length,
               std::span<const uint8_t> piece) const {
    return pieces_.count(Piece(typeAndIndex, number, length, piece)) > 0;
  }

 private:
  static std::string Piece(uint32_t typeAndIndex, uint32_t number, uint64_t length,
                           std::span<const uint8_t> bytes) {
    std::string key(16, '\0');
    std::memcpy(key.data(), &typeAndIndex, 4);
    std::memcpy(key.data() + 4, &number, 4);
    std::memcpy(key.data() + 8, &length, 8);
    key.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return key;
  }

  bool joined_ = false;
  uint32_t lastJoinOrAck_ = 0;
  std::unordered_set<std::string> pieces_;  // tagged copies of every payload received
};

void CheckTable(SampleTable& table, const Model& model) {
  static uint8_t block[4 + protocol::MaxSampleSize];
  std::set<std::pair<uint32_t, uint32_t>> keys;
  for (int32_t position = 1; position <= table.count(); ++position) {
    SampleTable::Sample sample;
    Check(table.ReadAt(position, &sample, block), "a stored sample cannot be read back whole");
    Check(sample.length <= protocol::MaxSampleSize, "a stored sample is longer than any sample");
    Check(keys.insert({sample.startTickCount, sample.typeAndIndex}).second,
          "two stored samples share StartTickCount and TypeAndIndex");
    uint32_t lengthWord;
    std::memcpy(&lengthWord, block, 4);
    Check(lengthWord == sample.length, "a stored sample disagrees with its length word");
    for (uint32_t offset = 0, number = 1; offset < sample.length;
         offset += protocol::ChunkPayloadMax, ++number) {
      const size_t piece = std::min<size_t>(protocol::ChunkPayloadMax, sample.length - offset);
      Check(model.Arrived(sample.typeAndIndex, number, sample.length, {block + 4 + offset, piece}),
            "a stored sample holds bytes that no chunk of it carried");
    }
  }
}

// Table files go to a private directory that goes away with the process.
os::testing::ScopedTmpdir* privateTmpdir = nullptr;

}  // namespace
}  // namespace velmora::client

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::client::privateTmpdir = new velmora::os::testing::ScopedTmpdir();
  std::atexit([] { delete velmora::client::privateTmpdir; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace client = velmora::client;
  namespace protocol = velmora::protocol;
  using client::Check;

  client::Input input(data, size);
  velmora::os::testing::ManualClock clock(input.Le32());
  std::unique_ptr<client::SampleTable> table = client::SampleTable::Create();
  Check(table != nullptr, "no sample table could be made");
  client::LoggingSocket socket;
  client::CheckingOutlet outlet;
  int notices = 0;
  client::SampleBuffer buffer(
      table.get(), &clock, &outlet, [&notices] { ++notices; },
      [](uint8_t, uint32_t, uint32_t, const uint8_t* block, bool) {
        uint32_t length;
        std::memcpy(&length, block, 4);
        Check(length <= protocol::MaxSampleSize, "a handed-on sample is longer than any sample");
      });
  std::vector<uint8_t> datagram(protocol::DatagramMax);
  std::atomic<bool> running{true};
  client::ReceiveStats stats;
  client::ReceiveLoopContext context{&socket, client::kServer, client::kServer, &clock,
                                     &buffer, datagram,        &running};
  client::ReceiveLoop loop(context, &stats);
  client::Model model;

  auto keepAlive = [&] {
    loop.KeepJoined();
    Check(socket.TakeSends() == model.KeepAlive(clock.TickCount()),
          "the keep-alive step sent other than one due JoinRequest");
  };
  auto endPass = [&] {
    buffer.ReleaseDueSample();
    Check(socket.TakeSends().empty(), "the release step sent something");
    Check(notices <= 1, "the buffering notice came twice");
    client::CheckTable(*table, model);
  };

  keepAlive();
  while (!input.empty()) {
    const uint8_t control = input.Byte();
    const velmora::net::SocketAddress& from = client::kSenders[control & 3];
    const size_t length = std::min<size_t>(input.Le16(), protocol::DatagramMax);
    size_t filled = 0;
    if (control & 4) {
      const std::span<const uint8_t> unit = input.Take(input.Byte());
      std::fill_n(datagram.begin(), length, 0);
      for (; !unit.empty() && filled < length; filled += unit.size()) {
        std::copy_n(unit.begin(), std::min(unit.size(), length - filled),
                    datagram.begin() + filled);
      }
      filled = length;
    } else {
      const std::span<const uint8_t> body = input.Take(length);
      std::copy(body.begin(), body.end(), datagram.begin());
      filled = body.size();
    }
    // The loop gets a receive buffer of the datagram's size, so that the sanitizer sees any read
    // past the datagram's end.
    std::vector<uint8_t> received(datagram.begin(), datagram.begin() + filled);
    context.datagram = received;

    std::span<const uint8_t> content;
    const std::vector<client::SentDatagram> expected =
        model.Receive(received, from, clock.TickCount(), &content);
    model.NoteChunks(content);
    const bool stored = loop.HandleDatagram(filled, from);
    Check(socket.TakeSends() == expected,
          "the sends for a datagram are not its SlotAck and relays, or not only them");
    if (!stored) break;  // the thread leaves the server and ends here
    client::CheckTable(*table, model);

    if (const uint32_t v = control >> 3; v > 0) {
      endPass();
      clock.Advance(2 * v * v * v);
      keepAlive();
    }
  }
  endPass();
  return 0;
}
