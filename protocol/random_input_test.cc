// Feeds random and damaged datagrams to every parser. Each input lives in a heap block of its
// exact size, so the sanitizer build reports any read past its end; the checks here make sure
// that what the parsers hand back lies within the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/media/media_guids.h"
#include "protocol/chunk_scanner.h"
#include "protocol/datagram_kind.h"
#include "protocol/media_type_record.h"
#include "protocol/media_types_reply.h"
#include "protocol/route_datagram.h"
#include "protocol/slot_ack.h"

namespace velmora::protocol {
namespace {

bool Within(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// Runs every parser over `input` and checks what comes back.
void ParseEverything(const std::vector<uint8_t>& input) {
  const std::span<const uint8_t> bytes(input);
  ClassifyAtServer(bytes);
  ClassifyAtClient(bytes);

  SlotAck ack;
  ParseSlotAck(bytes, &ack);
  SlotAckMatches(bytes, ack);

  SampleChunk header;
  ReadChunkHeader(bytes, &header);
  AM_MEDIA_TYPE record;
  ReadMediaTypeRecord(bytes, &record);

  AM_MEDIA_TYPE video, audio;
  if (ParseMediaTypesReply(bytes, &video, &audio) == S_OK) {
    ASSERT_LE(uint64_t{MediaTypesReplyMinSize} + video.cbFormat + audio.cbFormat, input.size());
    FreeMediaType(video);
    FreeMediaType(audio);
  }

  std::span<const uint8_t> content = bytes;
  RouteDatagram route;
  if (ParseRouteDatagram(bytes, &route)) {
    ASSERT_TRUE(Within(route.peerEntries, bytes));
    ASSERT_TRUE(Within(route.slotContent, bytes));
    ASSERT_EQ(route.peerEntries.size(), uint64_t{route.peerCount} * PeerEntrySize);
    ASSERT_GE(route.slotContent.size(), SlotAckSize);
    for (size_t i = 0; i < route.peerCount; ++i) route.PeerAt(i);
    content = route.slotContent;
  }
  ChunkScanner scanner(content);
  ScannedChunk chunk;
  size_t chunks = 0;
  while (scanner.Next(&chunk)) {
    ASSERT_TRUE(Within(chunk.bytes, content));
    ASSERT_TRUE(Within(chunk.payload, content));
    ASSERT_EQ(chunk.payload.size(), ChunkPayloadLength(chunk.header));
    ASSERT_LE(++chunks, content.size() / (ChunkHeaderSize + 1));
  }
}

TEST(RandomInputTest, RandomBytesNeverCrashAParser) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> small(0, 40);
  std::uniform_int_distribution<int> large(0, static_cast<int>(DatagramMax));
  std::uniform_int_distribution<int> coin(0, 3);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> input(coin(random) == 0 ? large(random) : small(random));
    for (uint8_t& b : input) b = static_cast<uint8_t>(byte(random));
    // Make the structured parsers go deeper: a RouteDatagram marker and a small peer count.
    if (!input.empty() && coin(random) == 0) input[0] = 0;
    if (input.size() >= 5 && coin(random) == 0) {
      input[1] = static_cast<uint8_t>(small(random));
      input[2] = input[3] = input[4] = 0;
    }
    ParseEverything(input);
    if (HasFatalFailure()) return;
  }
}

// Valid datagrams with single bytes changed and their ends cut off: the inputs that get past
// the first checks of a parser.
TEST(RandomInputTest, DamagedValidDatagramsNeverCrashAParser) {
  std::vector<uint8_t> content;
  auto append = [&](uint8_t number, uint32_t remaining, size_t payload) {
    size_t at = content.size();
    content.resize(at + ChunkHeaderSize + payload, 0x5A);
    WriteChunkHeader(SampleChunk{number, ChunkTypeAudio, 0x80000001, 77, remaining},
                     std::span(content).subspan(at));
  };
  append(3, 1226, 1226);
  append(1, 4000, 4000);
  append(1, 3000, 3000);
  std::vector<Peer> peers(7, Peer{0x0100007F, 0x1234});
  std::vector<uint8_t> route(DatagramMax);
  route.resize(BuildRouteDatagram(peers, content, route));
  ASSERT_FALSE(route.empty());

  BYTE format[30] = {};
  AM_MEDIA_TYPE video = {};
  video.majortype = MEDIATYPE_Video;
  video.cbFormat = sizeof format;
  video.pbFormat = format;
  std::vector<uint8_t> reply(DatagramMax);
  reply.resize(BuildMediaTypesReply(video, video, reply));
  ASSERT_FALSE(reply.empty());

  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const std::vector<uint8_t>* valid : {&content, &route, &reply}) {
    std::uniform_int_distribution<size_t> position(0, valid->size() - 1);
    for (int round = 0; round < 500; ++round) {
      std::vector<uint8_t> damaged = *valid;
      for (int i = 0; i < 3; ++i) damaged[position(random)] = static_cast<uint8_t>(byte(random));
      damaged.resize(std::min(damaged.size(), position(random) + 1));
      ParseEverything(damaged);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace velmora::protocol
