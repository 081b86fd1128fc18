#include "client/engine/sample_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "protocol/wire_format.h"

namespace velmora::client {
namespace {

using protocol::ChunkPayloadMax;

constexpr uint32_t kIndexMask = ~protocol::AudioIndexBit;

}  // namespace

SampleBuffer::SampleBuffer(SampleTable* table, os::Clock* clock, SampleOutlet* outlet,
                           std::function<void()> notice, HandOnObserver observer)
    : table_(table),
      clock_(clock),
      outlet_(outlet),
      notice_(std::move(notice)),
      observer_(std::move(observer)),
      block_(new (std::nothrow) uint8_t[4 + protocol::MaxSampleSize]) {}

SampleBuffer::~SampleBuffer() {
  FreeList(&videoPartials_);
  FreeList(&audioPartials_);
}

void SampleBuffer::FreeList(PartialList* list) {
  while (list->first != nullptr) Unlink(list, nullptr);
}

void SampleBuffer::Unlink(PartialList* list, PartialSample* before) {
  PartialSample*& link = before == nullptr ? list->first : before->next;
  PartialSample* gone = link;
  link = gone->next;
  std::free(gone->content);
  std::free(gone);
  --list->count;
}

bool SampleBuffer::AcceptChunk(const protocol::SampleChunk& header,
                               std::span<const uint8_t> bytes) {
  const bool audio = protocol::IsAudioIndex(header.TypeAndIndex);
  const int32_t key = static_cast<int32_t>(header.TypeAndIndex & kIndexMask);
  const int32_t last = audio ? lastAudioIndex_ : lastVideoIndex_;
  // Its sample, or a later one of its stream, has been handed on already.
  if (key <= last) {
    ++stats_.stale;
    return true;
  }
  // No server sends such a chunk; it must not reach the table.
  if (!protocol::IsWellFormedChunk(header)) {
    ++stats_.malformed;
    return true;
  }
  if (header.RemainingLength <= ChunkPayloadMax && header.ChunkNumber == 1) {
    // A whole sample: its RemainingLength field and payload form the length-prefixed block.
    if (table_->Contains(header.StartTickCount, header.TypeAndIndex)) {
      ++stats_.duplicates;
      return true;
    }
    if (!table_->Add(header.TypeAndFlags, header.StartTickCount,
                     bytes.data() + protocol::RemainingLengthOffset, header.TypeAndIndex)) {
      return false;
    }
    ++stats_.stored;
    return true;
  }
  return AcceptPart(audio ? &audioPartials_ : &videoPartials_, last, header,
                    bytes.subspan(protocol::ChunkHeaderSize));
}

bool SampleBuffer::AcceptPart(PartialList* list, int32_t last, const protocol::SampleChunk& header,
                              std::span<const uint8_t> payload) {
  // Samples whose stream has moved past them will never be handed on.
  while (list->first != nullptr && list->first->index <= last) Unlink(list, nullptr);
  const int32_t key = static_cast<int32_t>(header.TypeAndIndex & kIndexMask);
  const uint32_t k = header.ChunkNumber - 1u;
  PartialSample* before = nullptr;
  PartialSample* partial = list->first;
  while (partial != nullptr && partial->index < key) {
    before = partial;
    partial = partial->next;
  }
  if (partial == nullptr || partial->index != key) {
    if (list->count >= kMaxPartialSamples) {
      ++stats_.crowdedOut;
      if (partial == nullptr) return true;  // this sample is the furthest ahead: it goes
      // Give up the last record, which lies beyond this sample; `before` stays valid.
      if (partial->next == nullptr) {
        Unlink(list, before);
        partial = nullptr;
      } else {
        PartialSample* beforeLast = partial;
        while (beforeLast->next->next != nullptr) beforeLast = beforeLast->next;
        Unlink(list, beforeLast);
      }
    }
    const uint32_t total = static_cast<uint32_t>(protocol::ChunkSampleLength(header));
    auto* fresh = static_cast<PartialSample*>(std::malloc(sizeof(PartialSample)));
    auto* content = static_cast<uint8_t*>(std::malloc(4 + size_t{total}));
    if (fresh == nullptr || content == nullptr) {
      std::free(fresh);
      std::free(content);
      return true;  // the chunk is lost; a resend of its slot may bring it again
    }
    std::memcpy(content, &total, 4);
    fresh->content = content;
    fresh->index = key;
    std::memset(fresh->received, 0, sizeof fresh->received);
    fresh->next = partial;
    (before == nullptr ? list->first : before->next) = fresh;
    ++list->count;
    partial = fresh;
  }
  uint32_t total;
  std::memcpy(&total, partial->content, 4);
  // Every chunk of a sample tells the sample's length. One that tells another cannot belong to
  // it: its bytes could end beyond the sample, or, being short, leave part of its piece unwritten
  // while still counting the piece as received.
  if (protocol::ChunkSampleLength(header) != total) {
    ++stats_.malformed;
    return true;
  }
  std::memcpy(partial->content + 4 + size_t{k} * ChunkPayloadMax, payload.data(), payload.size());
  partial->received[k] = 1;
  uint32_t chunks = 0;
  for (uint8_t got : partial->received) chunks += got;
  if (uint64_t{chunks} * ChunkPayloadMax < total) return true;  // not complete yet

  if (table_->Contains(header.StartTickCount, header.TypeAndIndex)) {
    ++stats_.duplicates;
  } else if (table_->Add(header.TypeAndFlags, header.StartTickCount, partial->content,
                         header.TypeAndIndex)) {
    ++stats_.stored;
  } else {
    return false;  // refused: the record stays in its list
  }
  Unlink(list, before);
  return true;
}

void SampleBuffer::ReleaseDueSample() {
  if (table_->count() == 0 || block_ == nullptr) return;
  const uint32_t now = clock_->TickCount();
  if (!playing_) {
    SampleTable::Sample newest, oldest;
    if (!table_->Peek(table_->count(), &newest) || !table_->Peek(1, &oldest)) return;
    if (static_cast<int32_t>(newest.startTickCount - oldest.startTickCount) <
        static_cast<int32_t>(protocol::PlaybackBufferMs)) {
      return;
    }
    clockOffset_ = oldest.startTickCount - now;
    playing_ = true;
    stats_.playing = true;
    if (notice_) notice_();
  }
  // Every sample whose time has come goes in this pass: one per pass would let a stream of more
  // than 100 samples a second fall further behind for ever.
  const uint32_t serverNow = now + clockOffset_;
  outlet_->LockFilter();
  while (table_->count() > 0) {
    SampleTable::Sample sample;
    if (!table_->ReadOldest(&sample, block_.get())) break;
    // Compared as a difference modulo 2^32, so that the server's tick may wrap.
    if (static_cast<int32_t>(sample.startTickCount - serverNow) > 0) break;
    const bool video = (sample.typeAndFlags & protocol::ChunkTypeMask) == protocol::ChunkTypeVideo;
    const bool running = outlet_->IsRunning();
    if (running) outlet_->Deliver(sample.typeAndFlags, block_.get());
    if (observer_) {
      observer_(sample.typeAndFlags, sample.startTickCount, sample.typeAndIndex, block_.get(),
                running);
    }
    const int32_t number = static_cast<int32_t>(sample.typeAndIndex & kIndexMask);
    int32_t& last = video ? lastVideoIndex_ : lastAudioIndex_;
    // Numbers skipped before the first sample of a stream went out before this client joined.
    // 64-bit: a stream may be numbered up to the largest int32_t.
    if (last > 0 && int64_t{number} > int64_t{last} + 1) {
      stats_.gaps[video ? 0 : 1] += static_cast<uint64_t>(int64_t{number} - last - 1);
    }
    ++stats_.handedOn[video ? 0 : 1];
    last = number;
    lastReleasedTick_ = sample.startTickCount;
    if (!table_->DeleteOldest()) break;
  }
  outlet_->UnlockFilter();
}

}  // namespace velmora::client
