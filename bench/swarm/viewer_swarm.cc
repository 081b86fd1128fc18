/*
 * Simulates a crowd of viewers against one server over loopback UDP, all handled by one background
 * thread. Start opens a socket per viewer and registers it with epoll. The thread's Run loop
 * drains ready sockets, moves each viewer from waiting to asking for media types to joined, and
 * keeps joined viewers alive. Every received chunk is checked against the expected synthetic
 * content and counted per viewer until its sample is whole. Another thread marks the measurement
 * window through atomics, and Stop joins the thread before TakeResult turns the counts into a
 * SwarmResult.
 */
#include "bench/swarm/viewer_swarm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <unordered_map>

#include "bench/swarm/expected_samples.h"
#include "platform/media/media_type.h"
#include "protocol/chunk_scanner.h"
#include "protocol/commands.h"
#include "protocol/media_types_reply.h"
#include "protocol/route_datagram.h"
#include "protocol/sample_chunk.h"
#include "protocol/wire_format.h"

namespace velmora::bench {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int kReplyWaitMs = static_cast<int>(protocol::MediaTypesReplyWaitMs);
// Below 2^24 a set needs at most 262,144 64-bit words, which is 2 MiB.
constexpr uint32_t kHighestNumber = 1u << 24;  // far beyond any run; bounds the bitmaps

// Only the calling thread's CPU time is read, so the window measures the swarm loop's own cost.
double ThreadCpuSeconds() {
  timespec now = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Which sample numbers of one stream a viewer got whole.
class NumberSet {
 public:
  // False when it was there already.
  bool Insert(uint32_t number) {
    // 0 can stand for empty because Accept rejects sample number 0 before inserting.
    if (lowest_ == 0 || number < lowest_) lowest_ = number;
    const size_t word = number / 64;
    // Growth at least doubles, so rising numbers cost amortized constant time; number 130 lands in
    // word 2, bit 2.
    if (word >= bits_.size()) bits_.resize(std::max(word + 1, bits_.size() * 2), 0);
    const uint64_t mask = uint64_t{1} << (number % 64);
    if (bits_[word] & mask) return false;
    bits_[word] |= mask;
    return true;
  }
  bool Contains(uint32_t number) const {
    const size_t word = number / 64;
    return word < bits_.size() && (bits_[word] >> (number % 64) & 1) != 0;
  }
  // The lowest number it holds; 0 when empty.
  uint32_t Lowest() const { return lowest_; }
  // How many of first < n <= last it holds.
  uint64_t CountIn(uint32_t first, uint32_t last) const {
    uint64_t count = 0;
    // One bit test per number, so the cost grows with last - first, not with how many numbers the
    // set holds.
    for (uint32_t n = first + 1; n <= last; ++n) count += Contains(n) ? 1 : 0;
    return count;
  }

 private:
  std::vector<uint64_t> bits_;
  uint32_t lowest_ = 0;
};

}  // namespace

struct ViewerSwarm::Viewer {
  enum class State { kWaiting, kAsking, kJoined };

  int fd = -1;
  net::Impairment impairment;
  State state = State::kWaiting;
  // Run spreads these over rampMs, so viewers start asking at even intervals.
  int64_t startAtMs = 0;  // when it asks for the media types first
  int asks = 0;
  int64_t askedAtMs = 0;
  int64_t joinedAtMs = 0;       // its first JoinRequest
  int64_t lastKeepAliveMs = 0;  // its last JoinRequest or SlotAck
  uint64_t bytesSent = 0;
  uint64_t bytesSentAtWindowStart = 0;
  uint64_t bytesSentAtWindowEnd = 0;
  NumberSet whole[2];                              // video, audio
  // The count is kept as a bit mask: chunk k sets bit k - 1.
  std::unordered_map<uint32_t, uint16_t> partial;  // TypeAndIndex -> chunks received
  bool haveTicks = false;
  uint32_t oldestTick = 0, newestTick = 0;  // of the whole samples, until the buffer is full
  ViewerResult result;

  Viewer(const net::ImpairmentConfig& config, uint64_t seed) : impairment(config, seed) {}
};

class ViewerSwarm::Loop {
 public:
  Loop(const SwarmConfig& config) : config_(config) {
    std::memset(&server_, 0, sizeof server_);
    server_.sin_family = AF_INET;
    server_.sin_addr.s_addr = config.server.address;
    server_.sin_port = config.server.port;
  }

  ~Loop() {
    for (auto& viewer : viewers_) {
      if (viewer->fd >= 0) close(viewer->fd);
    }
    if (epoll_ >= 0) close(epoll_);
  }

  bool Open(std::string* error) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
      *error = std::string("epoll_create1: ") + std::strerror(errno);
      return false;
    }
    for (int i = 0; i < config_.viewers; ++i) {
      // Each viewer's impairment gets its own seed, seed + i, so different viewers lose or repeat
      // different datagrams.
      auto viewer = std::make_unique<Viewer>(config_.impairment, config_.seed + uint64_t(i));
      viewer->fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (viewer->fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno) + " (viewer " + std::to_string(i) +
                 "; raise the open-file limit?)";
        return false;
      }
      sockaddr_in local = {};
      local.sin_family = AF_INET;
      // Port 0 lets the system pick a free loopback port, which the server then sees as the source
      // of this viewer's requests.
      local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(viewer->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        *error = std::string("bind: ") + std::strerror(errno);
        return false;
      }
      epoll_event event = {};
      event.events = EPOLLIN;
      // The viewer's index travels in the event, so Run finds the viewer without a lookup.
      event.data.u32 = static_cast<uint32_t>(i);
      if (epoll_ctl(epoll_, EPOLL_CTL_ADD, viewer->fd, &event) != 0) {
        *error = std::string("epoll_ctl: ") + std::strerror(errno);
        return false;
      }
      viewers_.push_back(std::move(viewer));
    }
    return true;
  }

  void Run(std::atomic<bool>* running, std::atomic<bool>* beginWindow,
           std::atomic<bool>* endWindow) {
    start_ = Steady::now();
    for (size_t i = 0; i < viewers_.size(); ++i) {
      // With rampMs 2000 and four viewers, the start times are 0, 500, 1000 and 1500 ms.
      viewers_[i]->startAtMs = static_cast<int64_t>(config_.rampMs * i / viewers_.size());
    }
    std::array<epoll_event, 256> events;
    int64_t nextKeepAliveCheck = 0;
    while (*running) {
      // The 10 ms timeout keeps keep-alives and window flags serviced even when no datagram
      // arrives.
      const int ready = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 10);
      for (int i = 0; i < ready; ++i) Drain(*viewers_[events[i].data.u32]);
      const int64_t now = NowMs();
      if (now >= nextKeepAliveCheck) {
        for (auto& viewer : viewers_) KeepAlive(*viewer, now);
        expected_.Prune(4000);
        nextKeepAliveCheck = now + 10;
      }
      if (*beginWindow && !windowBegun_) {
        windowBegun_ = true;
        // The window is bounded by the newest sample numbers any viewer had seen when each flag
        // was first noticed, not by clock time.
        for (int s = 0; s < 2; ++s) result_.windowFirst[s] = newest_[s];
        for (auto& viewer : viewers_) viewer->bytesSentAtWindowStart = viewer->bytesSent;
        windowStartCpu_ = ThreadCpuSeconds();
        windowStartMs_ = now;
      }
      // An end flag seen before the begin flag waits until the window has begun, because the flags
      // are checked again on every pass.
      if (*endWindow && windowBegun_ && !windowEnded_) {
        windowEnded_ = true;
        for (int s = 0; s < 2; ++s) result_.windowLast[s] = newest_[s];
        for (auto& viewer : viewers_) viewer->bytesSentAtWindowEnd = viewer->bytesSent;
        result_.threadCpuSeconds = ThreadCpuSeconds() - windowStartCpu_;
        result_.windowSeconds = static_cast<double>(now - windowStartMs_) / 1000;
      }
    }
    // Only joined viewers send a LeaveNotice, once, after the loop stops.
    for (auto& viewer : viewers_) {
      if (viewer->state == Viewer::State::kJoined) Send(*viewer, protocol::LeaveNoticeDatagram);
    }
  }

  SwarmResult TakeResult() {
    for (auto& viewer : viewers_) {
      ViewerResult& r = viewer->result;
      r.joined = viewer->state == Viewer::State::kJoined;
      r.asks = viewer->asks;
      for (int stream = 0; stream < 2; ++stream) {
        // A viewer that joined late is measured from its first sample on, as a real viewer
        // counts what it lost only between the samples it played.
        const uint32_t first =
            std::max(result_.windowFirst[stream], viewer->whole[stream].Lowest() - 1);
        const uint32_t last = result_.windowLast[stream];
        // A Lowest() of 0 means no sample arrived, and Lowest() - 1 would wrap, so such a stream
        // is skipped. With a window of 100 to 200 and a first sample of 150, first is 149 and 51
        // samples are expected; with a first sample of 50, first stays 100 and 100 are expected.
        if (viewer->whole[stream].Lowest() == 0 || first >= last) continue;
        r.windowSamples += viewer->whole[stream].CountIn(first, last);
        r.windowExpected += last - first;
      }
      r.windowBytesSent = viewer->bytesSentAtWindowEnd - viewer->bytesSentAtWindowStart;
      result_.viewers.push_back(r);
    }
    return std::move(result_);
  }

 private:
  int64_t NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start_).count();
  }

  template <size_t N>
  void Send(Viewer& viewer, const std::array<uint8_t, N>& datagram) {
    SendTo(viewer, datagram, server_);
  }

  void SendTo(Viewer& viewer, std::span<const uint8_t> bytes, const sockaddr_in& to) {
    // Each send is counted once, before the impairment picks how many copies go out.
    viewer.bytesSent += bytes.size();
    const net::ImpairmentDecision fate = viewer.impairment.Next();
    for (int copy = 0; copy < fate.copies; ++copy) {
      sendto(viewer.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
    }
  }

  void Ask(Viewer& viewer) {
    ++viewer.asks;
    viewer.askedAtMs = NowMs();
    Send(viewer, protocol::MediaTypesRequestDatagram);
  }

  void Join(Viewer& viewer, int64_t now) {
    Send(viewer, protocol::JoinRequestDatagram);
    viewer.lastKeepAliveMs = now;
  }

  void KeepAlive(Viewer& viewer, int64_t now) {
    if (viewer.state == Viewer::State::kWaiting) {
      if (now >= viewer.startAtMs) {
        viewer.state = Viewer::State::kAsking;
        Ask(viewer);
      }
      return;
    }
    if (viewer.state == Viewer::State::kAsking) {
      // A real client gives up when its one request goes unanswered; a simulated viewer asks
      // again each second, so that every one of them joins and is measured.
      if (now - viewer.askedAtMs > kReplyWaitMs) Ask(viewer);
      return;
    }
    // A joined viewer resends JoinRequest only when neither a JoinRequest nor a SlotAck has gone
    // out for JoinIntervalMs.
    if (now - viewer.lastKeepAliveMs > static_cast<int64_t>(protocol::JoinIntervalMs)) {
      Join(viewer, now);
    }
  }

  void Drain(Viewer& viewer) {
    for (;;) {
      sockaddr_in from = {};
      socklen_t fromLength = sizeof from;
      // One shared buffer serves every viewer; this works because each datagram is fully handled
      // before the next read on this single thread.
      const ssize_t length = recvfrom(viewer.fd, buffer_.data(), buffer_.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (length < 0) return;  // EAGAIN: drained
      Handle(viewer, std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(length)), from);
    }
  }

  void Handle(Viewer& viewer, std::span<const uint8_t> datagram, const sockaddr_in& from) {
    const int64_t now = NowMs();
    // A waiting viewer has asked for nothing, so anything it gets is ignored; an asking viewer
    // drops every datagram that does not parse as a media types reply.
    if (viewer.state == Viewer::State::kWaiting) return;
    if (viewer.state == Viewer::State::kAsking) {
      AM_MEDIA_TYPE video = {}, audio = {};
      if (protocol::ParseMediaTypesReply(datagram, &video, &audio) == S_OK) {
        FreeMediaType(video);
        FreeMediaType(audio);
        viewer.state = Viewer::State::kJoined;
        viewer.joinedAtMs = now;
        // Joining at once starts the keep-alive clock, and joinedAtMs becomes the base for the
        // first-sample and full-buffer times.
        Join(viewer, now);
      }
      return;
    }
    if (datagram.empty() || datagram.size() > protocol::DatagramMax) {
      ++result_.unparsable;
      return;
    }
    std::span<const uint8_t> content = datagram;
    // Route datagrams are accepted only from the server's own address; plain slot contents,
    // whether from peers or a unicast server, are scanned as they arrive.
    if (datagram[0] == protocol::RouteDatagramMarker) {
      protocol::RouteDatagram route;
      if (from.sin_addr.s_addr != server_.sin_addr.s_addr || from.sin_port != server_.sin_port ||
          !protocol::ParseRouteDatagram(datagram, &route) || route.peerCount > protocol::MaxPeers) {
        ++result_.unparsable;
        return;
      }
      // The ack is the first SlotAckSize bytes of the slot content, sent back to the server, and
      // it also counts as a keep-alive.
      SendTo(viewer, route.slotContent.first(protocol::SlotAckSize), server_);
      viewer.lastKeepAliveMs = now;
      for (uint32_t i = 0; i < route.peerCount; ++i) {
        const protocol::Peer peer = route.PeerAt(i);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = peer.address;
        to.sin_port = peer.port;
        // Every listed peer gets the whole slot content, so forwarding shows up in this viewer's
        // bytesSent.
        SendTo(viewer, route.slotContent, to);
      }
      content = route.slotContent;
    }
    protocol::ChunkScanner scanner(content);
    protocol::ScannedChunk chunk;
    while (scanner.Next(&chunk)) Accept(viewer, chunk, now);
  }

  void Accept(Viewer& viewer, const protocol::ScannedChunk& chunk, int64_t now) {
    const protocol::SampleChunk& header = chunk.header;
    const uint32_t number = protocol::SampleNumberOf(header.TypeAndIndex);
    const int stream = protocol::IsAudioIndex(header.TypeAndIndex) ? 1 : 0;
    // Number 0 would look like an empty NumberSet, and larger numbers would grow its bitmap past
    // kHighestNumber.
    if (header.ChunkNumber < 1 || header.ChunkNumber > protocol::MaxChunksPerSample ||
        number == 0 || number >= kHighestNumber) {
      ++viewer.result.damaged;
      return;
    }
    // Chunk k starts (k - 1) payloads in and RemainingLength runs to the sample's end, so chunk 2
    // with 300 bytes remaining gives a total of ChunkPayloadMax + 300.
    const size_t offset = size_t{header.ChunkNumber - 1u} * protocol::ChunkPayloadMax;
    const uint64_t total = offset + header.RemainingLength;
    if (total > protocol::MaxSampleSize ||
        !expected_.Matches(header.TypeAndIndex, static_cast<uint32_t>(total), offset,
                           chunk.payload)) {
      ++viewer.result.damaged;
      return;
    }
    // newest_ counts any valid chunk, so a sample that no viewer has yet received whole still
    // moves it forward.
    newest_[stream] = std::max(newest_[stream], number);
    if (viewer.whole[stream].Contains(number)) {
      ++viewer.result.duplicates;
      return;
    }
    // A sample that fits in one chunk is whole at once and never enters partial.
    if (total > protocol::ChunkPayloadMax) {
      uint16_t& received = viewer.partial[header.TypeAndIndex];
      received |= static_cast<uint16_t>(1u << (header.ChunkNumber - 1));
      // A sample is whole once its distinct chunks cover the total: a sample of 2.5 payloads needs
      // 3 chunks, since 3 × ChunkPayloadMax ≥ total.
      if (uint64_t(std::popcount(received)) * protocol::ChunkPayloadMax < total) return;
      viewer.partial.erase(header.TypeAndIndex);
    }
    viewer.whole[stream].Insert(number);
    Whole(viewer, header.StartTickCount, now);
    // Past 512 entries, partial samples more than 2000 numbers behind their stream's newest are
    // dropped as lost.
    if (viewer.partial.size() > 512) {
      std::erase_if(viewer.partial, [this](const auto& entry) {
        const int s = protocol::IsAudioIndex(entry.first) ? 1 : 0;
        return protocol::SampleNumberOf(entry.first) + 2000 < newest_[s];
      });
    }
  }

  // Times to the first whole sample and to a full buffer: the client starts playing once its
  // samples span 5000 ms of the server's ticks.
  void Whole(Viewer& viewer, uint32_t tick, int64_t now) {
    ViewerResult& r = viewer.result;
    const double sinceJoin = static_cast<double>(now - viewer.joinedAtMs) / 1000;
    if (r.firstSampleSeconds < 0) r.firstSampleSeconds = sinceJoin;
    if (r.fullBufferSeconds >= 0) return;
    if (!viewer.haveTicks) {
      viewer.haveTicks = true;
      viewer.oldestTick = viewer.newestTick = tick;
    }
    // Differences are taken as signed 32-bit values, so the span stays right when the tick counter
    // wraps; a sample that arrives out of order can lower oldestTick.
    if (static_cast<int32_t>(tick - viewer.oldestTick) < 0) viewer.oldestTick = tick;
    if (static_cast<int32_t>(tick - viewer.newestTick) > 0) viewer.newestTick = tick;
    if (static_cast<int32_t>(viewer.newestTick - viewer.oldestTick) >=
        static_cast<int32_t>(protocol::PlaybackBufferMs)) {
      r.fullBufferSeconds = sinceJoin;
    }
  }

  const SwarmConfig config_;
  sockaddr_in server_;
  int epoll_ = -1;
  std::vector<std::unique_ptr<Viewer>> viewers_;
  std::array<uint8_t, 65536> buffer_;  // larger than any datagram of the protocol
  ExpectedSamples expected_;
  uint32_t newest_[2] = {};  // the newest sample number any viewer saw, per stream
  Steady::time_point start_;
  bool windowBegun_ = false, windowEnded_ = false;
  double windowStartCpu_ = 0;
  int64_t windowStartMs_ = 0;
  SwarmResult result_;
};

ViewerSwarm::ViewerSwarm(const SwarmConfig& config) : config_(config) {}

ViewerSwarm::~ViewerSwarm() {
  // Stopping here joins the thread before the Loop it uses is destroyed.
  if (thread_.joinable()) Stop();
}

bool ViewerSwarm::Start(std::string* error) {
  loop_ = std::make_unique<Loop>(config_);
  if (!loop_->Open(error)) {
    loop_.reset();
    return false;
  }
  running_ = true;
  // The thread uses loop_ and the three flags until Stop joins it.
  thread_ = std::thread([this] { loop_->Run(&running_, &beginWindow_, &endWindow_); });
  return true;
}

SwarmResult ViewerSwarm::Stop() {
  if (!thread_.joinable()) return {};
  running_ = false;
  // Joining first means TakeResult reads the Loop's state only after the thread has stopped
  // touching it.
  thread_.join();
  SwarmResult result = loop_->TakeResult();
  loop_.reset();
  return result;
}

}  // namespace velmora::bench
