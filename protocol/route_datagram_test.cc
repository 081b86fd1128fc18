/*
 * Tests the RouteDatagram builder and parser using loopback peers held as a socket address would
 * hold them, with content bytes from a fixed pattern. Build trims a DatagramMax buffer to the
 * returned length, so a refused build gives an empty vector. The cases pin the exact bytes of the
 * peer entries and of a complete one-chunk example. They also fill a datagram to DatagramMax and
 * round-trip several sizes. Finally, they walk the boundaries of the builder's limits and of the
 * parser's length checks, including peer counts that would break narrower arithmetic.
 */
#include "protocol/route_datagram.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "protocol/byte_order.h"
#include "protocol/sample_chunk.h"
#include "protocol/slot_ack.h"

namespace velmora::protocol {
namespace {

// A peer as a socket address holds it: 127.0.0.<host>, port `port`.
Peer LoopbackPeer(uint8_t host, uint16_t port) {
  // htonl and htons store the values in network byte order, so the entry bytes read 127, 0, 0,
  // host, with the port's high byte first.
  return Peer{htonl(0x7F000000u | host), htons(port)};
}

std::vector<uint8_t> Content(size_t size) {
  std::vector<uint8_t> content(size);
  // Consecutive bytes differ by 7 modulo 256, so content copied to the wrong place does not
  // compare equal.
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 7 + 1);
  return content;
}

// Builds into a DatagramMax buffer and returns exactly the datagram's bytes.
std::vector<uint8_t> Build(const std::vector<Peer>& peers, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> buffer(DatagramMax);
  buffer.resize(BuildRouteDatagram(peers, content, buffer));
  return buffer;
}

TEST(RouteDatagramTest, LayoutOfPeerEntries) {
  const std::vector<Peer> peers = {LoopbackPeer(2, 8425), LoopbackPeer(3, 50000)};
  std::vector<uint8_t> datagram = Build(peers, Content(6));
  // That is 5 header bytes, two 6-byte entries, and 6 bytes of content, the smallest content a
  // SlotAck allows.
  ASSERT_EQ(datagram.size(), 5 + 12 + 6u);
  const std::vector<uint8_t> header = {0,   2, 0, 0, 0,            // marker, count
                                       127, 0, 0, 2, 0x20, 0xE9,   // 127.0.0.2:8425
                                       127, 0, 0, 3, 0xC3, 0x50};  // 127.0.0.3:50000
  EXPECT_EQ(std::vector<uint8_t>(datagram.begin(), datagram.begin() + 17), header);
  EXPECT_EQ(std::vector<uint8_t>(datagram.begin() + 17, datagram.end()), Content(6));
}

// The example of docs/wire-protocol.md, byte for byte.
TEST(RouteDatagramTest, DocumentedExample) {
  // The content is one chunk header followed by the three payload bytes that its RemainingLength
  // of 3 announces.
  std::vector<uint8_t> content(ChunkHeaderSize);
  WriteChunkHeader(SampleChunk{1, MakeTypeAndFlags(ChunkTypeVideo, true, false, false),
                               MakeTypeAndIndex(false, 1), 0x00012345, 3},
                   content);
  content.insert(content.end(), {0xAA, 0xBB, 0xCC});
  const std::vector<Peer> peers = {Peer{htonl(0xC0A80114), htons(50000)},
                                   Peer{htonl(0xC0A80115), htons(50001)}};
  const std::vector<uint8_t> expected = {0x00, 0x02, 0x00, 0x00, 0x00, 0xC0, 0xA8, 0x01, 0x14,
                                         0xC3, 0x50, 0xC0, 0xA8, 0x01, 0x15, 0xC3, 0x51, 0x01,
                                         0x11, 0x01, 0x00, 0x00, 0x00, 0x45, 0x23, 0x01, 0x00,
                                         0x03, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC};
  std::vector<uint8_t> datagram = Build(peers, content);
  EXPECT_EQ(datagram, expected);

  RouteDatagram route;
  ASSERT_TRUE(ParseRouteDatagram(datagram, &route));
  SlotAck ack;
  ASSERT_TRUE(SlotAckOf(route.slotContent, &ack));
  // The ack equals the first six bytes of the slot content, that is, the start of the chunk
  // header.
  EXPECT_EQ(ack, (SlotAck{0x01, 0x11, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(std::vector<uint8_t>(route.slotContent.begin(), route.slotContent.end()),
            std::vector<uint8_t>(expected.begin() + 17, expected.end()));
}

TEST(RouteDatagramTest, LargestDatagramFillsTheBuffer) {
  std::vector<Peer> peers;
  for (size_t i = 0; i < MaxPeers; ++i) peers.push_back(LoopbackPeer(i + 1, 40000 + i));
  std::vector<uint8_t> datagram = Build(peers, Content(SlotContentMax));
  // With MaxPeers peers and SlotContentMax bytes of content, the datagram is exactly DatagramMax
  // bytes, so the two limits together fill the buffer.
  ASSERT_EQ(datagram.size(), DatagramMax);
  RouteDatagram route;
  ASSERT_TRUE(ParseRouteDatagram(datagram, &route));
  EXPECT_EQ(route.peerCount, MaxPeers);
  for (size_t i = 0; i < MaxPeers; ++i) EXPECT_EQ(route.PeerAt(i), peers[i]) << i;
  EXPECT_EQ(std::vector<uint8_t>(route.slotContent.begin(), route.slotContent.end()),
            Content(SlotContentMax));
}

TEST(RouteDatagramTest, RoundTrips) {
  const struct {
    size_t peers;
    size_t content;
  } cases[] = {{0, 6}, {0, SlotContentMax}, {1, 1000}, {2, 1000}, {50, 14 + 9387}};
  for (const auto& c : cases) {
    std::vector<Peer> peers;
    for (size_t i = 0; i < c.peers; ++i) peers.push_back(LoopbackPeer(i + 1, 1000 + i));
    std::vector<uint8_t> datagram = Build(peers, Content(c.content));
    ASSERT_EQ(datagram.size(), 5 + 6 * c.peers + c.content);
    RouteDatagram route;
    ASSERT_TRUE(ParseRouteDatagram(datagram, &route));
    ASSERT_EQ(route.peerCount, c.peers);
    EXPECT_EQ(route.peerEntries.size(), 6 * c.peers);
    for (size_t i = 0; i < c.peers; ++i) EXPECT_EQ(route.PeerAt(i), peers[i]);
    EXPECT_EQ(route.slotContent.size(), c.content);
    // slotContent must be a view into the datagram that starts right after the entries, not a
    // copy.
    EXPECT_EQ(route.slotContent.data(), datagram.data() + 5 + 6 * c.peers);
  }
}

TEST(RouteDatagramTest, BuildRefusesWhatTheProtocolCannotCarry) {
  std::vector<Peer> tooMany(MaxPeers + 1);
  std::vector<uint8_t> out(2 * DatagramMax);
  EXPECT_EQ(BuildRouteDatagram(tooMany, Content(6), out), 0u);
  // 5 bytes is below SlotAckSize, so the content is refused.
  EXPECT_EQ(BuildRouteDatagram({}, Content(5), out), 0u);
  EXPECT_EQ(BuildRouteDatagram({}, Content(SlotContentMax + 1), out), 0u);
  // One peer with 99 bytes of content needs 5 + 6 + 99 = 110 bytes, which is exactly the size of
  // `small`; 100 bytes of content is one too many.
  std::vector<uint8_t> small(5 + 6 + 99);
  std::vector<Peer> one(1);
  EXPECT_EQ(BuildRouteDatagram(one, Content(100), small), 0u);
  EXPECT_EQ(BuildRouteDatagram(one, Content(99), small), small.size());
}

TEST(RouteDatagramTest, ParseRefusesWhatDoesNotHold) {
  // The buffer is filled with 1s, with byte 0 set to the marker and bytes 1..4 set to the count
  // when the length allows.
  auto withCount = [](uint32_t count, size_t totalLength) {
    std::vector<uint8_t> datagram(totalLength, 1);
    datagram[0] = 0;
    if (totalLength >= 5) StoreLittleEndian32(&datagram[1], count);
    return datagram;
  };
  // 5 + 6 * 1664 + 6 = 9995 bytes fits, while 1665 peers need 10001 bytes. 6 * 0x2AAAAAAB is 2^32
  // + 2, so 32-bit arithmetic would see only 2 bytes of entries and accept the datagram; the
  // 64-bit peersEnd refuses it.
  const struct {
    const char* name;
    std::vector<uint8_t> datagram;
    bool valid;
  } cases[] = {
      {"empty", {}, false},
      {"three bytes", {0, 0, 0}, false},
      {"header only", withCount(0, 5), false},
      {"five bytes of content", withCount(0, 10), false},
      {"six bytes of content", withCount(0, 11), true},
      {"two peers, five bytes of content", withCount(2, 5 + 12 + 5), false},
      {"two peers, six bytes of content", withCount(2, 5 + 12 + 6), true},
      {"count as large as the datagram allows", withCount(1664, DatagramMax), true},
      {"count one larger", withCount(1665, DatagramMax), false},
      {"count negative as a signed number", withCount(0x80000000, DatagramMax), false},
      {"count that wraps 32-bit arithmetic", withCount(0x2AAAAAAB, DatagramMax), false},
      {"count of all ones", withCount(0xFFFFFFFF, DatagramMax), false},
      {"first byte not 0", {1, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}, false},
  };
  for (const auto& c : cases) {
    RouteDatagram route;
    // A sentinel count shows whether a refused parse left *route untouched.
    route.peerCount = 12345;
    EXPECT_EQ(ParseRouteDatagram(c.datagram, &route), c.valid) << c.name;
    if (c.valid) {
      // A valid parse must return content that ends exactly at the datagram's last byte.
      EXPECT_EQ(route.slotContent.data() + route.slotContent.size(),
                c.datagram.data() + c.datagram.size())
          << c.name;
    } else {
      EXPECT_EQ(route.peerCount, 12345u) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmora::protocol
