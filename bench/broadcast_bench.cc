// broadcast_bench: what the server's network thread costs at the largest configuration.
//
// 10 routes of 100 clients are held by test peers on 127.0.0.1 that join and acknowledge every
// RouteDatagram they receive (they do not relay: the server's side is measured). A synthetic
// stream of a given bitrate is fed through AddSample at real time. Printed: CPU seconds the
// network thread used per second of stream, and the bytes the server sent per second divided by
// the stream's bitrate, which the relay design keeps near one copy per route.
//
// usage: broadcast_bench [--seconds S] [--kbps N] [--routes R] [--clients-per-route C]
#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/buffer_media_sample.h"
#include "platform/net/socket_address.h"
#include "platform/net/udp_socket.h"
#include "protocol/commands.h"
#include "protocol/route_datagram.h"
#include "server/engine/add_sample.h"
#include "server/engine/broadcast_channel.h"
#include "tools/common/synthetic_stream.h"

namespace velmora {
namespace {

struct Options {
  double seconds = 10;
  int kbps = 4000;
  int routes = 10;
  int clientsPerRoute = 100;
};

bool Parse(int argc, char** argv, Options* options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const double value = std::atof(argv[i + 1]);
    if (arg == "--seconds" && value > 0)
      options->seconds = value;
    else if (arg == "--kbps" && value > 0)
      options->kbps = static_cast<int>(value);
    else if (arg == "--routes" && value >= 1 && value <= 10)
      options->routes = static_cast<int>(value);
    else if (arg == "--clients-per-route" && value >= 1 && value <= 100)
      options->clientsPerRoute = static_cast<int>(value);
    else
      return false;
  }
  return argc % 2 == 1;
}

double ThreadCpuSeconds(std::thread& thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return -1;
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// The test peers: one socket each, one thread that answers every RouteDatagram with its SlotAck.
class Peers {
 public:
  bool Open(int count, const net::SocketAddress& server) {
    server_ = server;
    for (int i = 0; i < count; ++i) {
      std::unique_ptr<net::UdpSocket> socket = net::OpenSystemUdpSocket();
      if (!socket || !socket->Bind({net::InetAddr("127.0.0.1"), 0})) return false;
      sockets_.push_back(std::move(socket));
    }
    return true;
  }
  // Joins in small batches: a thousand datagrams at once would overflow the server's receive
  // buffer, and a lost JoinRequest is only repaired by the next one.
  void JoinAll() {
    for (size_t i = 0; i < sockets_.size(); ++i) {
      sockets_[i]->SendTo(protocol::JoinRequestDatagram.data(), 1, server_);
      if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void Start() {
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t received() const { return received_; }

 private:
  void Run() {
    std::vector<uint8_t> buffer(protocol::DatagramMax);
    while (running_) {
      bool any = false;
      for (auto& socket : sockets_) {
        net::SocketAddress from;
        const int length = socket->ReceiveFrom(buffer.data(), buffer.size(), &from);
        if (length <= 0) continue;
        any = true;
        ++received_;
        protocol::RouteDatagram route;
        if (protocol::ParseRouteDatagram({buffer.data(), static_cast<size_t>(length)}, &route)) {
          socket->SendTo(route.slotContent.data(), protocol::SlotAckSize, server_);
        }
      }
      if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  net::SocketAddress server_;
  std::vector<std::unique_ptr<net::UdpSocket>> sockets_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> received_{0};
};

int Run(const Options& options) {
  rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  AM_MEDIA_TYPE video = tools::SyntheticVideoType(25);
  std::unique_ptr<server::BroadcastChannel> channel = server::ConstructBroadcastChannel(
      {net::InetAddr("127.0.0.1"), 0}, &video, nullptr, options.clientsPerRoute, options.routes);
  FreeMediaType(video);
  if (!server::IsStarted(*channel)) {
    std::fprintf(stderr, "broadcast_bench: the channel did not start\n");
    return 1;
  }
  const net::SocketAddress server = *channel->socket->LocalAddress();
  Peers peers;
  const int clients = options.routes * options.clientsPerRoute;
  if (!peers.Open(clients, server)) {
    std::fprintf(stderr, "broadcast_bench: cannot open %d sockets\n", clients);
    server::DestroyBroadcastChannel(channel.release());
    return 1;
  }
  peers.Start();
  // Every peer must have a place before the stream starts; joins of members only refresh them.
  int members = 0;
  for (int attempt = 0; attempt < 20 && members < clients; ++attempt) {
    peers.JoinAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    members = 0;
    for (int route = 0; route < options.routes; ++route)
      members += channel->stats.routeMembers[route];
  }
  if (members < clients) {
    std::fprintf(stderr, "broadcast_bench: only %d of %d peers were placed\n", members, clients);
    peers.Stop();
    server::DestroyBroadcastChannel(channel.release());
    return 1;
  }

  // 25 samples a second of the size that gives the bitrate.
  constexpr int kFps = 25;
  const uint32_t sampleBytes =
      std::min<uint32_t>(protocol::MaxSampleSize, options.kbps * 1000 / 8 / kFps);
  std::vector<uint8_t> bytes(sampleBytes);
  const double cpuBefore = ThreadCpuSeconds(channel->thread);
  const uint64_t sentBefore = channel->stats.bytesSent;
  const auto start = std::chrono::steady_clock::now();
  auto due = start;
  uint64_t streamBytes = 0;
  for (uint32_t number = 1;; ++number) {
    if (std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(options.seconds))
      break;
    tools::FillSyntheticContent(tools::kSyntheticVideo, number, bytes);
    ComPtr<BufferMediaSample> sample = BufferMediaSample::CopyOf(bytes);
    sample->SetSyncPoint(number % 30 == 1);
    server::AddSample(channel.get(), sample.Get(), 'V');
    streamBytes += sampleBytes;
    due += std::chrono::microseconds(1'000'000 / kFps);
    std::this_thread::sleep_until(due);
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ThreadCpuSeconds(channel->thread) - cpuBefore;
  const uint64_t sent = channel->stats.bytesSent - sentBefore;
  peers.Stop();

  std::printf(
      "broadcast_bench: %d routes x %d clients, %.0f kbit/s stream (%u-byte samples at "
      "%d/s) for %.1f s\n",
      options.routes, options.clientsPerRoute, sampleBytes * 8.0 * kFps / 1000, sampleBytes, kFps,
      elapsed);
  std::printf("  network thread CPU: %.4f s per second of stream\n", cpu / elapsed);
  std::printf("  server bytes sent / stream bytes: %.2f (routes: %d)\n",
              static_cast<double>(sent) / static_cast<double>(streamBytes), options.routes);
  std::printf("  slots sent %llu, resends %llu, acks %llu, datagrams the peers got %llu\n",
              static_cast<unsigned long long>(channel->stats.slotsSent.load()),
              static_cast<unsigned long long>(channel->stats.resends.load()),
              static_cast<unsigned long long>(channel->stats.acks.load()),
              static_cast<unsigned long long>(peers.received()));
  server::DestroyBroadcastChannel(channel.release());
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  velmora::Options options;
  if (!velmora::Parse(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: broadcast_bench [--seconds S] [--kbps N] [--routes R] "
                 "[--clients-per-route C]\n");
    return 2;
  }
  return velmora::Run(options);
}
