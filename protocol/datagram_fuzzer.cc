// libFuzzer target: any bytes as any datagram, through every parser of the protocol.
//
// The input is handed to each parser as it is (libFuzzer's buffer has exactly the input's size,
// so the sanitizers see any read past its end), and once more after its first byte is made 0, so
// that inputs of any first byte also reach the RouteDatagram parser and the chunk scanner behind
// it. Besides the sanitizers, the target checks that every view a parser hands back lies within
// the input and that parsed lengths agree with what the headers say.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocol/chunk_scanner.h"
#include "protocol/datagram_kind.h"
#include "protocol/media_type_record.h"
#include "protocol/media_types_reply.h"
#include "protocol/route_datagram.h"
#include "protocol/slot_ack.h"

namespace {

using velmora::protocol::ChunkScanner;
using velmora::protocol::RouteDatagram;
using velmora::protocol::ScannedChunk;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Within(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void ParseEverything(std::span<const uint8_t> bytes) {
  namespace protocol = velmora::protocol;
  protocol::ClassifyAtServer(bytes);
  protocol::ClassifyAtClient(bytes);
  protocol::SlotAck ack = {};
  protocol::ParseSlotAck(bytes, &ack);
  protocol::SlotAckMatches(bytes, ack);
  protocol::SampleChunk header;
  protocol::ReadChunkHeader(bytes, &header);
  velmora::AM_MEDIA_TYPE record;
  protocol::ReadMediaTypeRecord(bytes, &record);

  velmora::AM_MEDIA_TYPE video, audio;
  if (protocol::ParseMediaTypesReply(bytes, &video, &audio) == velmora::S_OK) {
    Check(uint64_t{protocol::MediaTypesReplyMinSize} + video.cbFormat + audio.cbFormat <=
          bytes.size());
    velmora::FreeMediaType(video);
    velmora::FreeMediaType(audio);
  }

  std::span<const uint8_t> content = bytes;
  RouteDatagram route;
  if (protocol::ParseRouteDatagram(bytes, &route)) {
    Check(Within(route.peerEntries, bytes) && Within(route.slotContent, bytes));
    Check(route.peerEntries.size() == uint64_t{route.peerCount} * protocol::PeerEntrySize);
    for (size_t i = 0; i < route.peerCount; ++i) route.PeerAt(i);
    content = route.slotContent;
  }
  ChunkScanner scanner(content);
  ScannedChunk chunk;
  while (scanner.Next(&chunk)) {
    Check(Within(chunk.bytes, content) && Within(chunk.payload, content));
    Check(chunk.payload.size() == protocol::ChunkPayloadLength(chunk.header));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ParseEverything(std::span<const uint8_t>(data, size));
  if (size > 0 && data[0] != 0) {
    std::vector<uint8_t> routed(data, data + size);
    routed[0] = 0;
    ParseEverything(routed);
  }
  return 0;
}
