// The constants of the datagram protocol between a server and its clients and between the
// clients of one route: sizes, first bytes, chunk flags and timing rules. Both programs build
// on them; docs/wire-protocol.md describes every message byte by byte.
#ifndef VELMORA_PROTOCOL_WIRE_FORMAT_H_
#define VELMORA_PROTOCOL_WIRE_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace velmora::protocol {

// Sizes in bytes.
inline constexpr size_t DatagramMax = 10000;      // receive buffers; no datagram is longer
inline constexpr size_t ChunkHeaderSize = 14;     // SampleChunk header
inline constexpr size_t ChunkPayloadMax = 9387;   // payload of one chunk
inline constexpr size_t SlotContentMax = 9401;    // one packet slot: chunks end to end
inline constexpr size_t MaxChunksPerSample = 11;  // ChunkNumber runs 1..11
inline constexpr size_t MaxSampleSize = 103257;   // larger samples are never sent
inline constexpr size_t MediaTypeRecordSize = 72;
inline constexpr size_t MediaTypesReplyMinSize = 2 * MediaTypeRecordSize;  // without formats
inline constexpr size_t CommandSize = 1;      // MediaTypesRequest, JoinRequest, LeaveNotice
inline constexpr size_t RouteHeaderSize = 5;  // marker byte 0, peer count
inline constexpr size_t PeerEntrySize = 6;    // IPv4 address, UDP port
inline constexpr size_t SlotAckSize = 6;      // the first 6 bytes of a slot content

// Routes and their members.
inline constexpr int MaxRoutes = 10;
inline constexpr int MaxClientsPerRoute = 100;
inline constexpr size_t MaxPeers = MaxClientsPerRoute - 1;  // a route's members but the head

// First bytes. A server tells the three commands by their single byte; a client tells a
// RouteDatagram by its first byte 0 (a RelayDatagram begins with a ChunkNumber, 1 to 11).
inline constexpr uint8_t RouteDatagramMarker = 0;
inline constexpr uint8_t MediaTypesRequestCommand = 4;
inline constexpr uint8_t JoinRequestCommand = 5;
inline constexpr uint8_t LeaveNoticeCommand = 6;

// TypeAndFlags of a chunk: the stream type in the low 4 bits, then the sample's marks.
inline constexpr uint8_t ChunkTypeMask = 0x0F;
inline constexpr uint8_t ChunkTypeVideo = 1;
inline constexpr uint8_t ChunkTypeAudio = 2;
inline constexpr uint8_t ChunkSyncPoint = 0x10;
inline constexpr uint8_t ChunkPreroll = 0x20;
inline constexpr uint8_t ChunkDiscontinuity = 0x40;

// TypeAndIndex of a chunk: the sample's number in its stream from 1, this bit set for audio.
inline constexpr uint32_t AudioIndexBit = 0x80000000;

// Timing rules, in milliseconds of the 32-bit tick count (differences taken modulo 2^32).
// A client waits this long for the MediaTypesReply, once.
inline constexpr uint32_t MediaTypesReplyWaitMs = 1000;
// A client sends a JoinRequest when more than this has passed since its last JoinRequest or
// SlotAck.
inline constexpr uint32_t JoinIntervalMs = 5000;
// The server resends an unacknowledged slot to a route when more than this has passed since
// its last send of that slot to that route.
inline constexpr uint32_t SlotResendMs = 1000;
// The server drops a client it has not heard from for more than this.
inline constexpr uint32_t ClientSilenceMs = 50000;
// A sample that arrives this long or longer after the open slot's first chunk closes the slot.
inline constexpr uint32_t SlotCloseMs = 500;
// A client starts playing once its buffer spans this much StartTickCount.
inline constexpr uint32_t PlaybackBufferMs = 5000;

// The relations the sizes are chosen for.
static_assert(SlotContentMax == ChunkHeaderSize + ChunkPayloadMax);
static_assert(MaxSampleSize == MaxChunksPerSample * ChunkPayloadMax);
static_assert(RouteHeaderSize + PeerEntrySize * MaxPeers + SlotContentMax == DatagramMax,
              "the largest RouteDatagram fills a receive buffer exactly");
static_assert(5 + 6 * 99 + 9401 == DatagramMax);
static_assert(SlotAckSize <= ChunkHeaderSize, "a SlotAck is part of the first chunk header");
static_assert(MediaTypesReplyMinSize == 144);

}  // namespace velmora::protocol

#endif  // VELMORA_PROTOCOL_WIRE_FORMAT_H_
