#include "server/engine/add_sample.h"

#include <algorithm>
#include <cstring>

#include "protocol/sample_chunk.h"
#include "server/engine/broadcast_channel.h"

namespace velmora::server {
namespace {

using protocol::ChunkHeaderSize;
using protocol::ChunkPayloadMax;

// Moves the ring to its next slot and empties it, whatever it held.
void CloseCurrentSlot(BroadcastChannel* channel) {
  channel->currentSlot = (channel->currentSlot + 1) % kSlotCount;
  channel->slots[channel->currentSlot].Clear();
}

}  // namespace

void AddSample(BroadcastChannel* channel, IMediaSample* sample, char tag) {
  const uint32_t size = static_cast<uint32_t>(sample->GetActualDataLength());
  if (size == 0 || size > protocol::MaxSampleSize) {
    if (size != 0) ++channel->stats.samplesTooLarge;
    return;
  }
  // A sample whose bytes cannot be reached is dropped before it takes a number, so that the
  // stream shows no gap for it.
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || data == nullptr) return;
  const bool video = tag == 'V';
  const int32_t number = video ? ++channel->videoCount : ++channel->audioCount;

  const uint8_t typeAndFlags = protocol::MakeTypeAndFlags(
      video ? protocol::ChunkTypeVideo : protocol::ChunkTypeAudio, sample->IsSyncPoint() == S_OK,
      sample->IsPreroll() == S_OK, sample->IsDiscontinuity() == S_OK);

  std::lock_guard<std::mutex> guard(channel->lock);
  const uint32_t now = channel->clock->TickCount();
  protocol::SampleChunk chunk;
  chunk.ChunkNumber = 1;
  chunk.TypeAndFlags = typeAndFlags;
  chunk.TypeAndIndex = protocol::MakeTypeAndIndex(!video, static_cast<uint32_t>(number));
  chunk.StartTickCount = now;
  uint32_t remaining = size;
  while (remaining > 0) {
    const uint32_t payload = std::min<uint32_t>(remaining, ChunkPayloadMax);
    Slot* slot = &channel->slots[channel->currentSlot];
    // The whole rest of the sample is weighed, not this chunk: a sample longer than one
    // payload therefore starts in a fresh slot, and every chunk but its last fills one.
    if (slot->used + remaining > ChunkPayloadMax ||
        (slot->firstTick != 0 && os::TicksSince(slot->firstTick, now) >= protocol::SlotCloseMs)) {
      CloseCurrentSlot(channel);
      slot = &channel->slots[channel->currentSlot];
    }
    chunk.RemainingLength = remaining;
    protocol::WriteChunkHeader(chunk, {slot->content + slot->used, ChunkHeaderSize});
    std::memcpy(slot->content + slot->used + ChunkHeaderSize, data, payload);
    slot->used += static_cast<int32_t>(ChunkHeaderSize + payload);
    ++chunk.ChunkNumber;
    remaining -= payload;
    data += payload;
    if (slot->firstTick == 0) slot->firstTick = now;
  }
  ++channel->stats.samplesAdded;
}

}  // namespace velmora::server
