// AddSample: numbers a sample within its stream, cuts it into chunks of at most ChunkPayloadMax
// bytes and packs them into the channel's ring of slots, closing the open slot when the rest of
// the sample does not fit in it or it has been open for SlotCloseMs. Closed slots are sent by the
// channel's network thread.
//
// Runs on a grabber's streaming thread: 'V' samples on the video thread, 'A' samples on the
// audio thread. Takes the channel's lock while it writes into the ring.
#ifndef VELMORA_SERVER_ENGINE_ADD_SAMPLE_H_
#define VELMORA_SERVER_ENGINE_ADD_SAMPLE_H_

#include "platform/media/media_sample.h"

namespace velmora::server {

struct BroadcastChannel;

// Empty samples and samples above MaxSampleSize are dropped without using a number.
void AddSample(BroadcastChannel* channel, IMediaSample* sample, char tag);

}  // namespace velmora::server

#endif  // VELMORA_SERVER_ENGINE_ADD_SAMPLE_H_
