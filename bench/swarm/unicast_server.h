// UnicastServer: the baseline the relay design is measured against. It sends the same
// synthetic stream as velmora-cast --synthetic, but as a plain unicast streaming server would:
// one copy of every datagram to every viewer that joined, no routes, no acknowledgements, no
// resends. It speaks just enough of the protocol for the same viewers to use it: it answers a
// MediaTypesRequest with the synthetic media types, takes a JoinRequest as "send me the
// stream" and a LeaveNotice as "stop". Its datagrams are slot contents (chunks end to end, at
// most 9401 bytes), which viewers read as RelayDatagrams.
//
// Threads: Run() is the whole server, on the calling thread.
#ifndef VELMORA_BENCH_SWARM_UNICAST_SERVER_H_
#define VELMORA_BENCH_SWARM_UNICAST_SERVER_H_

#include <signal.h>

#include <cstdint>

#include "platform/net/impairment.h"
#include "platform/net/socket_address.h"

namespace velmora::bench {

struct UnicastConfig {
  net::SocketAddress bind;  // network byte order
  uint32_t fps = 25;
  uint32_t minVideoBytes = 4000;
  uint32_t maxVideoBytes = 6000;
  uint32_t audioFps = 50;  // 0: no audio
  uint32_t audioBytes = 400;
  net::ImpairmentConfig impairment;  // what the server sends
  uint64_t seed = 1;
};

// Serves until *stop turns non-zero. Prints "t=Ns viewers=N bytes=N" (bytes sent so far) once a
// second. Returns 0, or 1 when the socket cannot be bound (the reason printed on stderr).
int RunUnicastServer(const UnicastConfig& config, const volatile sig_atomic_t* stop);

}  // namespace velmora::bench

#endif  // VELMORA_BENCH_SWARM_UNICAST_SERVER_H_
