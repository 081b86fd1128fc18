// ViewerSwarm: many lightweight viewers in one process, each with its own UDP socket, speaking
// the viewers' side of the protocol as the client engine does: ask for the media types, join,
// keep joined (a JoinRequest when 5 s passed since the last JoinRequest or SlotAck), acknowledge
// each RouteDatagram from the server and relay it to its peers before reading it, reassemble
// samples from chunks and check every byte against the synthetic stream, and leave at the end.
// They keep no table and play nothing; what they record is what a benchmark wants to know:
// which samples each one got whole, what it sent, and how soon after joining it had a first
// sample and a full 5-second buffer.
//
// What each viewer sends goes through the seeded impairment layer (loss and duplication; its
// delays are not applied here). A viewer whose MediaTypesRequest goes unanswered asks again
// each second, where a real client would give up.
//
// Threads: Start() makes one thread that owns every socket and all viewer state until Stop()
// joins it. BeginWindow() and EndWindow() only set atomics that the thread acts on at its next
// pass (within about 10 ms), so the window's edges are taken by the thread itself.
#ifndef VELMORA_BENCH_SWARM_VIEWER_SWARM_H_
#define VELMORA_BENCH_SWARM_VIEWER_SWARM_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/impairment.h"
#include "platform/net/socket_address.h"

namespace velmora::bench {

struct SwarmConfig {
  net::SocketAddress server;  // network byte order
  int viewers = 0;
  net::ImpairmentConfig impairment;
  uint64_t seed = 1;  // viewer i impairs with seed + i
  // The viewers start one after another over this span, as an audience arrives, rather than
  // in one burst that a server's receive buffer could not hold.
  uint32_t rampMs = 2000;
};

struct ViewerResult {
  bool joined = false;             // it got the media types and sent its JoinRequest
  int asks = 0;                    // MediaTypesRequests it sent (a real client sends one only)
  uint64_t windowSamples = 0;      // distinct whole samples it got, of those numbered in the window
  uint64_t windowExpected = 0;     // samples numbered in the window from its first sample on
  uint64_t windowBytesSent = 0;    // what it sent during the window (acks, relays, joins)
  double firstSampleSeconds = -1;  // from its JoinRequest to its first whole sample; -1: none
  double fullBufferSeconds = -1;   // from its JoinRequest to holding 5 s of stream; -1: never
  uint64_t damaged = 0;            // chunks whose bytes or lengths were not the stream's
  uint64_t duplicates = 0;         // chunks of samples it already had whole
};

struct SwarmResult {
  std::vector<ViewerResult> viewers;
  // Sample numbers per stream (0 video, 1 audio) that the window covers: first < n <= last, as
  // the newest numbers any viewer had seen at the window's start and end.
  uint32_t windowFirst[2] = {};
  uint32_t windowLast[2] = {};
  double windowSeconds = 0;
  double threadCpuSeconds = 0;  // the swarm thread's CPU during the window
  uint64_t unparsable = 0;      // datagrams that were neither a route nor a relay datagram
};

class ViewerSwarm {
 public:
  explicit ViewerSwarm(const SwarmConfig& config);
  ~ViewerSwarm();
  ViewerSwarm(const ViewerSwarm&) = delete;
  ViewerSwarm& operator=(const ViewerSwarm&) = delete;

  // Makes and binds the sockets on 127.0.0.1 and starts the thread; the viewers then ask for
  // the media types at once. False, with *error saying why, when a socket cannot be made.
  bool Start(std::string* error);

  void BeginWindow() { beginWindow_ = true; }
  void EndWindow() { endWindow_ = true; }

  // Every viewer leaves; the thread ends. The result counts what arrived until now.
  SwarmResult Stop();

 private:
  struct Viewer;
  class Loop;

  const SwarmConfig config_;
  std::unique_ptr<Loop> loop_;  // owned state of the thread
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> beginWindow_{false};
  std::atomic<bool> endWindow_{false};
};

}  // namespace velmora::bench

#endif  // VELMORA_BENCH_SWARM_VIEWER_SWARM_H_
