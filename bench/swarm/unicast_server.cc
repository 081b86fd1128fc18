/*
 * Runs a UDP server that plays a synthetic video stream, plus audio when audioFps is non-zero, to
 * every address that sent it a JoinRequest. RunUnicastServer binds the socket and hands it to
 * Server. Server's Run loop makes each due sample on a fixed schedule, packs its chunks into one
 * buffer through AddSample, copies the buffer to each viewer in Flush, and reads commands in Drain
 * between waits. All of this happens on the calling thread.
 */
#include "bench/swarm/unicast_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "platform/media/media_type.h"
#include "platform/os/clock.h"
#include "protocol/media_types_reply.h"
#include "protocol/sample_chunk.h"
#include "protocol/wire_format.h"
#include "tools/common/synthetic_stream.h"

namespace velmora::bench {
namespace {

using Steady = std::chrono::steady_clock;

class Server {
 public:
  Server(const UnicastConfig& config, int fd)
      : config_(config), fd_(fd), impairment_(config.impairment, config.seed) {
    // The media types reply is built once here and both types are freed straight away, so reply_
    // holds the only bytes kept; with no audio, an empty type is passed.
    AM_MEDIA_TYPE video = tools::SyntheticVideoType(config.fps);
    AM_MEDIA_TYPE audio = config.audioFps > 0 ? tools::SyntheticAudioType() : AM_MEDIA_TYPE{};
    replyLength_ = protocol::BuildMediaTypesReply(video, audio, reply_);
    FreeMediaType(video);
    FreeMediaType(audio);
  }

  int Run(const volatile sig_atomic_t* stop) {
    const Steady::time_point start = Steady::now();
    Steady::time_point nextVideo = start, nextAudio = start, nextReport = start;
    // At the default 25 fps the period is 40,000,000 ns; the next times advance by whole periods
    // from start, so loop delays do not make the schedule drift.
    const auto videoPeriod = std::chrono::nanoseconds(1'000'000'000 / config_.fps);
    const auto audioPeriod =
        std::chrono::nanoseconds(config_.audioFps > 0 ? 1'000'000'000 / config_.audioFps : 0);
    while (!*stop) {
      Steady::time_point now = Steady::now();
      if (now >= nextReport) {
        std::printf("t=%.0fs viewers=%zu bytes=%llu\n",
                    std::chrono::duration<double>(now - start).count(), viewers_.size(),
                    static_cast<unsigned long long>(bytesSent_));
        std::fflush(stdout);
        nextReport += std::chrono::seconds(1);
      }
      // A while, not an if: after a stall every missed sample is still made, with consecutive
      // numbers, before the next Flush.
      while (now >= nextVideo) {
        AddSample(tools::kSyntheticVideo, ++videoCount_);
        nextVideo += videoPeriod;
      }
      while (config_.audioFps > 0 && now >= nextAudio) {
        AddSample(tools::kSyntheticAudio, ++audioCount_);
        nextAudio += audioPeriod;
      }
      // Flushing on every pass keeps a sample from waiting for later ones; samples share a
      // datagram only when they are made in the same pass.
      Flush();
      Steady::time_point due = std::min(nextVideo, nextReport);
      if (config_.audioFps > 0) due = std::min(due, nextAudio);
      // duration_cast truncates, so one ms is added: a deadline 3.7 ms away gives 3 and a wait of
      // 4. The clamp caps the wait at 10 ms and never lets it go negative when overdue.
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Steady::now());
      pollfd readable = {fd_, POLLIN, 0};
      poll(&readable, 1, static_cast<int>(std::clamp<int64_t>(wait.count() + 1, 0, 10)));
      Drain();
    }
    return 0;
  }

 private:
  void Drain() {
    for (;;) {
      sockaddr_in from = {};
      socklen_t fromLength = sizeof from;
      uint8_t command[protocol::DatagramMax];
      // MSG_DONTWAIT makes recvfrom fail once the queue is empty, which ends the loop.
      const ssize_t length = recvfrom(fd_, command, sizeof command, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (length < 0) return;
      if (length != static_cast<ssize_t>(protocol::CommandSize)) continue;
      // Viewers match on both address and port, so each socket counts once and a repeated
      // JoinRequest adds no second copy.
      auto known = std::find_if(viewers_.begin(), viewers_.end(), [&](const sockaddr_in& v) {
        return v.sin_addr.s_addr == from.sin_addr.s_addr && v.sin_port == from.sin_port;
      });
      if (command[0] == protocol::MediaTypesRequestCommand && replyLength_ > 0) {
        // The reply goes to any sender, joined or not, and only when the constructor built a
        // non-empty reply.
        Send(std::span<const uint8_t>(reply_.data(), replyLength_), from);
      } else if (command[0] == protocol::JoinRequestCommand && known == viewers_.end()) {
        viewers_.push_back(from);
      } else if (command[0] == protocol::LeaveNoticeCommand && known != viewers_.end()) {
        viewers_.erase(known);
      }
    }
  }

  // Cuts the sample into chunks and packs them as the server's slots are packed: a full chunk
  // fills a datagram alone; a sample's last chunk may share one with the next samples.
  void AddSample(uint8_t stream, uint32_t number) {
    const bool video = stream == tools::kSyntheticVideo;
    const uint32_t size = video ? tools::SyntheticSampleSize(stream, number, config_.minVideoBytes,
                                                             config_.maxVideoBytes)
                                : config_.audioBytes;
    sample_.resize(size);
    tools::FillSyntheticContent(stream, number, sample_);
    protocol::SampleChunk chunk;
    chunk.TypeAndFlags =
        protocol::MakeTypeAndFlags(video ? protocol::ChunkTypeVideo : protocol::ChunkTypeAudio,
                                   tools::IsSyntheticSyncPoint(stream, number), false, false);
    chunk.TypeAndIndex = protocol::MakeTypeAndIndex(!video, number);
    chunk.StartTickCount = os::TickCount();
    // Chunk k starts (k - 1) payload lengths in, and its RemainingLength runs to the sample's end,
    // so a receiver can rebuild the sample's total size from any one chunk.
    for (size_t offset = 0, k = 1; offset < size; offset += protocol::ChunkPayloadMax, ++k) {
      chunk.ChunkNumber = static_cast<uint8_t>(k);
      chunk.RemainingLength = static_cast<uint32_t>(size - offset);
      const size_t payload = protocol::ChunkPayloadLength(chunk);
      // A chunk that would overflow the slot sends what is packed first, so datagram_ never holds
      // more than SlotContentMax bytes.
      if (used_ + protocol::ChunkHeaderSize + payload > protocol::SlotContentMax) Flush();
      protocol::WriteChunkHeader(chunk, std::span<uint8_t>(datagram_).subspan(used_));
      std::memcpy(datagram_.data() + used_ + protocol::ChunkHeaderSize, sample_.data() + offset,
                  payload);
      used_ += protocol::ChunkHeaderSize + payload;
    }
  }

  // One copy of the datagram being packed to every viewer.
  void Flush() {
    // used_ is reset even when no viewer has joined, so content packed then is simply dropped.
    if (used_ == 0) return;
    for (const sockaddr_in& viewer : viewers_) {
      Send(std::span<const uint8_t>(datagram_.data(), used_), viewer);
    }
    used_ = 0;
  }

  void Send(std::span<const uint8_t> bytes, const sockaddr_in& to) {
    // bytesSent_ counts each call once, before the impairment decides how many copies actually go
    // out.
    bytesSent_ += bytes.size();
    const net::ImpairmentDecision fate = impairment_.Next();
    for (int copy = 0; copy < fate.copies; ++copy) {
      sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
  }

  const UnicastConfig config_;
  const int fd_;
  net::Impairment impairment_;
  // Built in the constructor; a replyLength_ of 0 means no reply is ever sent.
  std::array<uint8_t, protocol::DatagramMax> reply_ = {};
  size_t replyLength_ = 0;
  std::vector<sockaddr_in> viewers_;
  std::array<uint8_t, protocol::SlotContentMax> datagram_ = {};
  size_t used_ = 0;
  std::vector<uint8_t> sample_;
  uint32_t videoCount_ = 0, audioCount_ = 0;
  uint64_t bytesSent_ = 0;
};

}  // namespace

int RunUnicastServer(const UnicastConfig& config, const volatile sig_atomic_t* stop) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = config.bind.address;
  local.sin_port = config.bind.port;
  // A failed socket and a failed bind share one error path; errno comes from whichever call
  // failed.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::fprintf(stderr, "unicast server: cannot bind its socket: %s\n", std::strerror(errno));
    if (fd >= 0) close(fd);
    return 1;
  }
  const int result = Server(config, fd).Run(stop);
  close(fd);
  return result;
}

}  // namespace velmora::bench
