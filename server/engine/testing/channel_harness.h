// ChannelHarness: a BroadcastChannel under test, bound to 127.0.0.1 on a port of the system's
// choice and driven by a ManualClock, with the actions the engine's tests share: waiting for
// the network thread to finish a pass, moving time, stopping and restarting the thread so that
// the test may look at what the thread owns, making samples and reading the ring.
//
// Ownership: the harness owns the channel and the clock and closes the channel when it goes.
// Threads: the harness is used by the test's thread, except that Add() may also be called from
// streaming threads the test starts (one per tag, as a grabber would). The channel's network
// thread runs alongside except between StopThread() and StartThread(). Slots are read under the
// channel's lock; the client table and `rotation` only while the thread is stopped.
#ifndef VELMORA_SERVER_ENGINE_TESTING_CHANNEL_HARNESS_H_
#define VELMORA_SERVER_ENGINE_TESTING_CHANNEL_HARNESS_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/media/buffer_media_sample.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type.h"
#include "platform/net/testing/loopback.h"
#include "platform/os/testing/manual_clock.h"
#include "protocol/media_types_reply.h"
#include "protocol/sample_chunk.h"
#include "server/engine/add_sample.h"
#include "server/engine/broadcast_channel.h"

namespace velmora::server::testing {

// Far from 0, which the ring reads as "no tick", and far from the wrap of the count.
inline constexpr uint32_t kStartTick = 1'000'000;
// Only stops a broken test from hanging; nothing waits this long when the engine works.
inline constexpr std::chrono::milliseconds kEventTimeout{30000};

// A media type whose format block lives in the object, for handing to a channel.
struct OwnedMediaType {
  AM_MEDIA_TYPE type = {};
  std::vector<uint8_t> format;

  OwnedMediaType() = default;
  OwnedMediaType(const GUID& majortype, size_t formatSize, uint8_t seed) : format(formatSize) {
    for (size_t i = 0; i < formatSize; ++i) format[i] = static_cast<uint8_t>(seed + 3 * i);
    type.majortype = majortype;
    type.subtype = MakeGuid("34363248-0000-0010-8000-00AA00389B71");
    type.bFixedSizeSamples = 0;
    type.bTemporalCompression = 1;
    type.lSampleSize = 0;
    type.formattype = majortype == MEDIATYPE_Audio ? FORMAT_WaveFormatEx : FORMAT_VideoInfo;
    type.cbFormat = static_cast<ULONG>(formatSize);
    type.pbFormat = format.empty() ? nullptr : format.data();
  }
  OwnedMediaType(const OwnedMediaType&) = delete;
  OwnedMediaType& operator=(const OwnedMediaType&) = delete;
};

inline const AM_MEDIA_TYPE* DefaultVideoType() {
  static const OwnedMediaType video(MEDIATYPE_Video, 88, 0x40);
  return &video.type;
}

inline const AM_MEDIA_TYPE* DefaultAudioType() {
  static const OwnedMediaType audio(MEDIATYPE_Audio, 18, 0x90);
  return &audio.type;
}

// Sample bytes that differ from sample to sample and from offset to offset, so that a chunk
// put in the wrong place or cut at the wrong length shows.
inline std::vector<uint8_t> SampleBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

struct SampleMarks {
  bool syncPoint = false;
  bool preroll = false;
  bool discontinuity = false;
};

inline ComPtr<BufferMediaSample> MakeSample(std::span<const uint8_t> bytes,
                                            SampleMarks marks = {}) {
  ComPtr<BufferMediaSample> sample =
      bytes.empty() ? BufferMediaSample::Create(0) : BufferMediaSample::CopyOf(bytes);
  if (sample) {
    sample->SetSyncPoint(marks.syncPoint);
    sample->SetPreroll(marks.preroll);
    sample->SetDiscontinuity(marks.discontinuity);
  }
  return sample;
}

// One chunk as it lies in a slot.
struct ChunkInSlot {
  protocol::SampleChunk header;
  std::vector<uint8_t> payload;
};

// The chunks of a slot content laid end to end, or nullopt when they do not tile `content`
// exactly (a header cut off, a payload running past the end).
inline std::optional<std::vector<ChunkInSlot>> ChunksOf(std::span<const uint8_t> content) {
  std::vector<ChunkInSlot> chunks;
  size_t offset = 0;
  while (offset < content.size()) {
    ChunkInSlot chunk;
    if (!protocol::ReadChunkHeader(content.subspan(offset), &chunk.header)) return std::nullopt;
    offset += protocol::ChunkHeaderSize;
    const size_t length = protocol::ChunkPayloadLength(chunk.header);
    if (content.size() - offset < length) return std::nullopt;
    chunk.payload.assign(content.begin() + offset, content.begin() + offset + length);
    offset += length;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// A copy of one slot, taken under the channel's lock.
struct SlotSnapshot {
  std::vector<uint8_t> content;  // the `used` bytes
  uint32_t firstTick = 0;
  uint32_t sentTick[protocol::MaxRoutes] = {};
  uint8_t acked[protocol::MaxRoutes] = {};
};

// One record of the client table.
struct TableMember {
  net::SocketAddress client;
  int32_t group = 0;
  uint32_t lastActive = 0;
  friend bool operator==(const TableMember&, const TableMember&) = default;
};

class ChannelHarness {
 public:
  // A channel with `routeCount` routes of `clientsPerRoute` and the given types (null: none).
  ChannelHarness(int clientsPerRoute, int routeCount,
                 const AM_MEDIA_TYPE* video = DefaultVideoType(),
                 const AM_MEDIA_TYPE* audio = DefaultAudioType())
      : clock_(kStartTick) {
    channel_ = ConstructBroadcastChannel(net::testing::Loopback(), video, audio, clientsPerRoute,
                                         routeCount, ChannelServices{&clock_, nullptr});
    AM_MEDIA_TYPE none = {};
    reply_.resize(protocol::DatagramMax);
    reply_.resize(
        protocol::BuildMediaTypesReply(video ? *video : none, audio ? *audio : none, reply_));
  }
  ~ChannelHarness() {
    if (channel_) CloseBroadcastChannel(channel_.get());
  }
  ChannelHarness(const ChannelHarness&) = delete;
  ChannelHarness& operator=(const ChannelHarness&) = delete;

  bool started() const { return channel_ && IsStarted(*channel_); }
  BroadcastChannel& channel() { return *channel_; }
  os::testing::ManualClock& clock() { return clock_; }
  // The MediaTypesReply this channel must send.
  const std::vector<uint8_t>& expectedReply() const { return reply_; }

  // Where the channel listens.
  net::SocketAddress address() {
    std::optional<net::SocketAddress> local = channel_->socket->LocalAddress();
    return local ? *local : net::SocketAddress{};
  }

  // Waits until the network thread has run a whole pass (drain, then dispatch) that began after
  // this call, so that it has seen every change made before it.
  bool WaitForPass() {
    const uint64_t sleeps = clock_.Sleeps();
    return clock_.WaitForSleeps(sleeps + 2, kEventTimeout);
  }

  bool Advance(uint32_t ms) {
    clock_.Advance(ms);
    return WaitForPass();
  }
  bool SetTick(uint32_t tick) {
    clock_.Set(tick);
    return WaitForPass();
  }

  // Stops the network thread, after which the test alone uses the client table and `rotation`.
  void StopThread() {
    channel_->running = false;
    if (channel_->thread.joinable()) channel_->thread.join();
  }
  void StartThread() {
    channel_->running = true;
    channel_->thread = std::thread(RunNetworkThread, channel_.get());
  }

  // Hands a sample of `bytes` to AddSample with `tag` at the clock's current tick.
  void Add(char tag, std::span<const uint8_t> bytes, SampleMarks marks = {}) {
    ComPtr<BufferMediaSample> sample = MakeSample(bytes, marks);
    AddSample(channel_.get(), sample.Get(), tag);
  }
  // A sample of `size` bytes of SampleBytes(size, seed); returns its bytes.
  std::vector<uint8_t> Add(char tag, size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes = SampleBytes(size, seed);
    Add(tag, bytes);
    return bytes;
  }

  int32_t currentSlot() {
    std::lock_guard<std::mutex> guard(channel_->lock);
    return channel_->currentSlot;
  }
  SlotSnapshot SnapshotOf(int index) {
    std::lock_guard<std::mutex> guard(channel_->lock);
    const server::Slot& slot = channel_->slots[index];
    SlotSnapshot snapshot;
    snapshot.content.assign(slot.content, slot.content + slot.used);
    snapshot.firstTick = slot.firstTick;
    std::copy(std::begin(slot.sentTick), std::end(slot.sentTick), snapshot.sentTick);
    std::copy(std::begin(slot.acked), std::end(slot.acked), snapshot.acked);
    return snapshot;
  }

  // The client table in the order of its "Group" index; only while the thread is stopped.
  std::vector<TableMember> Members() {
    std::vector<TableMember> members;
    ClientTable& table = *channel_->clients;
    for (int32_t position = 1; position <= table.count(); ++position) {
      if (!table.Read(ClientTable::kGroup, position)) break;
      members.push_back({table.CurrentClient(), table.CurrentGroup(), table.CurrentLastActive()});
    }
    return members;
  }

 private:
  os::testing::ManualClock clock_;
  std::unique_ptr<BroadcastChannel> channel_;
  std::vector<uint8_t> reply_;
};

}  // namespace velmora::server::testing

#endif  // VELMORA_SERVER_ENGINE_TESTING_CHANNEL_HARNESS_H_
