// SyntheticSource: the headless broadcaster's media, standing in for a graph's two streaming
// threads. One thread per stream makes samples at a steady rate (contents from
// synthetic_stream.h, a key frame every 30 video samples) and hands each to its grabber
// callback, the same path a real grabber takes.
//
// Ownership: the source borrows the callbacks and the dump stream; Stop() (or the destructor)
// joins both threads before returning. Threads: one per stream; the dump is written under
// dumpMutex_.
#ifndef VELMORA_TOOLS_CAST_SYNTHETIC_SOURCE_H_
#define VELMORA_TOOLS_CAST_SYNTHETIC_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/media/sample_grabber_cb.h"

namespace velmora::tools {

struct SyntheticSourceConfig {
  uint32_t videoFps = 25;
  uint32_t minVideoBytes = 4000;
  uint32_t maxVideoBytes = 12000;
  uint32_t audioFps = 0;  // 0: no audio thread
  uint32_t audioBytes = 400;
};

class SyntheticSource {
 public:
  // `dump` may be null; otherwise one line per sample added is written to it.
  SyntheticSource(const SyntheticSourceConfig& config, ISampleGrabberCB* videoCallback,
                  ISampleGrabberCB* audioCallback, std::FILE* dump);
  ~SyntheticSource();
  SyntheticSource(const SyntheticSource&) = delete;
  SyntheticSource& operator=(const SyntheticSource&) = delete;

  void Start();
  void Stop();

 private:
  void Run(uint8_t stream, uint32_t fps, ISampleGrabberCB* callback);
  void Dump(uint8_t stream, uint32_t number, uint32_t tick, uint8_t flags, uint32_t length,
            uint32_t crc);

  const SyntheticSourceConfig config_;
  ISampleGrabberCB* const videoCallback_;
  ISampleGrabberCB* const audioCallback_;
  std::FILE* const dump_;
  std::mutex dumpMutex_;  // guards writes to dump_
  std::atomic<bool> running_{false};
  std::thread video_;
  std::thread audio_;
};

}  // namespace velmora::tools

#endif  // VELMORA_TOOLS_CAST_SYNTHETIC_SOURCE_H_
