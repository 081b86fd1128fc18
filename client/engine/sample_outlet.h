// SampleOutlet: what the sample buffer hands due samples to, the filter face of the channel
// with its output pins. Lets the buffer be built and tested without a filter graph.
//
// Locking: the buffer calls LockFilter before it reads the oldest sample and UnlockFilter after
// it deleted it; IsRunning and Deliver are called only between the two. The filter's Stop and
// Pause take the same lock, so the state cannot change between the test and the delivery.
#ifndef VELMORA_CLIENT_ENGINE_SAMPLE_OUTLET_H_
#define VELMORA_CLIENT_ENGINE_SAMPLE_OUTLET_H_

#include <cstdint>

namespace velmora::client {

class SampleOutlet {
 public:
  virtual ~SampleOutlet() = default;
  virtual void LockFilter() = 0;
  virtual void UnlockFilter() = 0;
  // Whether the filter state is Running.
  virtual bool IsRunning() = 0;
  // Queues a sample on the pin of its stream (TypeAndFlags & 0x0F: 1 video, else audio); does
  // nothing when the filter has no such pin. `block` is a 32-bit length n, then n bytes; it is
  // copied before Deliver returns.
  virtual void Deliver(uint8_t typeAndFlags, const uint8_t* block) = 0;
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_ENGINE_SAMPLE_OUTLET_H_
