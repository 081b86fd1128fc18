// velmora-watch: the headless viewer. It runs the client's receive engine and source filter
// without a window: it joins a server, relays for its route like any viewer, buffers 5
// seconds, and hands every sample its pins push to a checking sink instead of a renderer.
//
// Exit codes: 0 after a clean stop, 1 when the server cannot be reached or announces no stream,
// 2 for a bad command line, 3 when a sample of the synthetic stream arrived damaged or out of
// order.
#include <arpa/inet.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/playback/receive_channel.h"
#include "platform/media/media_subtype.h"
#include "platform/media/memory_allocator.h"
#include "platform/net/host.h"
#include "platform/net/impaired_socket.h"
#include "platform/net/socket_address.h"
#include "protocol/wire_format.h"
#include "tools/common/synthetic_stream.h"
#include "tools/watch/checking_sink.h"
#include "tools/watch/decoding_player.h"
#include "tools/watch/watch_options.h"

namespace velmora::tools {
namespace {

// Written only by the signal handler and polled by Run's loop every 20 ms. The sig_atomic_t type
// keeps the write from inside the handler well defined.
volatile sig_atomic_t stopRequested = 0;

// Installed for SIGINT and SIGTERM. It only raises the flag, so the loop ends at its next poll and
// the normal shutdown, summary and exit code still follow.
void RequestStop(int) { stopRequested = 1; }

// Both fields are in network byte order. inet_ntoa's text is copied into the string at once, and
// the port goes through ntohs before printing.
std::string AddressText(const net::SocketAddress& address) {
  in_addr in{address.address};
  return std::string(inet_ntoa(in)) + ":" + std::to_string(ntohs(address.port));
}

// "H264" for a subtype of the FOURCC pattern, else the GUID.
std::string SubtypeText(const GUID& subtype) {
  // A code above 0xFFFF prints as four characters taken lowest byte first. A smaller code prints
  // as a hex tag, e.g. 0xFF gives "tag 0x00FF". A subtype with no code prints as its GUID text.
  uint32_t code = 0;
  if (MediaSubtypeCode(subtype, &code) && code > 0xFFFF) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
    return text;
  }
  if (MediaSubtypeCode(subtype, &code)) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "tag 0x%04X", code);
    return tag;
  }
  return GuidToString(subtype);
}

// When `present` is false, `type` is never read, since a missing pin has no type to show.
void PrintType(const char* label, const AM_MEDIA_TYPE& type, bool present) {
  if (!present) {
    std::printf("%s: none\n", label);
    return;
  }
  std::printf("%s: major %s, subtype %s, format %u bytes\n", label,
              GuidToString(type.majortype).c_str(), SubtypeText(type.subtype).c_str(),
              static_cast<unsigned>(type.cbFormat));
}

// The dump of samples played, written by the receive thread.
class Dump {
 public:
  ~Dump() { Close(); }
  bool Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "w");
    return file_ != nullptr;
  }
  // Called from the observer on the receive thread. The block starts with a 4-byte length, copied
  // with memcpy so its alignment does not matter, and the CRC covers only the `length` bytes after
  // it. The top bit of the index is masked off. Writes after Close are dropped under the mutex.
  void Write(uint8_t flags, uint32_t tick, uint32_t typeAndIndex, const uint8_t* block) {
    uint32_t length;
    std::memcpy(&length, block, 4);
    const bool video = (flags & 0x0F) == kSyntheticVideo;
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_ == nullptr) return;
    std::fprintf(file_, "%c %u %u %02x %u %08x\n", video ? 'V' : 'A', typeAndIndex & 0x7FFFFFFF,
                 tick, flags, length, Crc32({block + 4, length}));
  }
  // Returns false only when fclose fails. A second call finds no file and returns true, so the
  // destructor's call is harmless; Run's explicit call is the one whose result reaches the exit
  // code.
  bool Close() {
    std::lock_guard<std::mutex> guard(mutex_);
    const bool ok = file_ == nullptr || std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;  // guarded by mutex_
};

// `pin` is null when the channel has no such stream. `sink` is made only outside --decode mode.
struct Stream {
  const char* label;
  bool video = false;
  client::OutputPin* pin = nullptr;
  ComPtr<CheckingSink> sink;
};

// Samples played so far per stream: what the checking sinks took, or in --decode mode what the
// channel handed on to the decoders.
uint64_t Played(const Stream& stream, const DecodingPlayer* player) {
  // In --decode mode a stream without a pin reports 0 even if the player's counter for it moved.
  if (player != nullptr) {
    if (stream.pin == nullptr) return 0;
    return stream.video ? player->videoSamplesPlayed() : player->audioSamplesPlayed();
  }
  return stream.sink ? stream.sink->samples() : 0;
}

// bufferStats() is dereferenced without a check, so this is only called once the channel has
// started. gaps[0] is video loss and gaps[1] audio, matching the final summary.
void PrintProgress(const client::ReceiveChannel& channel, const Stream& video, const Stream& audio,
                   const DecodingPlayer* player, double seconds) {
  const client::ReceiveStats& stats = channel.stats();
  const client::SampleBufferStats& buffer = *channel.bufferStats();
  std::printf(
      "t=%.0fs video=%llu audio=%llu duplicates=%llu lost=%llu/%llu received=%lluB "
      "relayed=%lluB",
      seconds, static_cast<unsigned long long>(Played(video, player)),
      static_cast<unsigned long long>(Played(audio, player)),
      static_cast<unsigned long long>(buffer.duplicates.load()),
      static_cast<unsigned long long>(buffer.gaps[0].load()),
      static_cast<unsigned long long>(buffer.gaps[1].load()),
      static_cast<unsigned long long>(stats.bytesReceived.load()),
      static_cast<unsigned long long>(stats.bytesRelayed.load()));
  if (player != nullptr) {
    std::printf(" pictures=%llu audio-buffers=%llu",
                static_cast<unsigned long long>(player->picturesDecoded()),
                static_cast<unsigned long long>(player->audioBuffersDecoded()));
  }
  std::printf("\n");
  std::fflush(stdout);
}

// The order matters. The allocator must be registered before any pin creates one, and
// DecodingPlayer::Prepare must run before the channel is made. Everything that can fail cheaply
// (name lookup, dump file) is checked before the server is joined.
int Run(const WatchOptions& options) {
  // The classes the pins create through CoCreateInstance.
  if (FAILED(RegisterMemoryAllocator())) {
    std::fprintf(stderr, "velmora-watch: cannot register the memory allocator\n");
    return 1;
  }
  if (options.decode && !DecodingPlayer::Prepare()) {
    std::fprintf(stderr, "velmora-watch: the media layer cannot start\n");
    return 1;
  }
  uint32_t address = net::InetAddr(options.host.c_str());
  if (address == net::kInaddrNone && options.host != "255.255.255.255") {
    std::optional<uint32_t> resolved = net::ResolveHostName(options.host.c_str());
    if (!resolved) {
      std::fprintf(stderr, "velmora-watch: cannot resolve the name '%s'\n", options.host.c_str());
      return 1;
    }
    address = *resolved;
  }
  Dump dump;
  if (!options.dumpPath.empty() && !dump.Open(options.dumpPath)) {
    std::fprintf(stderr, "velmora-watch: cannot write %s\n", options.dumpPath.c_str());
    return 1;
  }
  struct sigaction action = {};
  action.sa_handler = RequestStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // Both factories live on Run's stack and outlive the channel, which is reset near the end. The
  // impaired one is used only when --impair was given.
  net::SystemSocketFactory systemSockets;
  net::ImpairedSocketFactory impairedSockets(&systemSockets, options.impairment, options.seed);
  client::ReceiveServices services;
  if (options.impaired) services.sockets = &impairedSockets;
  // The observer is installed when dumping or decoding and acts only on samples marked played. It
  // captures the dump by reference, which is fine because the dump is declared before, and so
  // destroyed after, the channel.
  if (!options.dumpPath.empty() || options.decode) {
    const bool dumping = !options.dumpPath.empty();
    services.observer = [&dump, dumping](uint8_t flags, uint32_t tick, uint32_t index,
                                         const uint8_t* block, bool played) {
      if (!played) return;
      if (dumping) dump.Write(flags, tick, index, block);
      DecodingPlayer::CountSampleHandedOn((flags & 0x0F) == protocol::ChunkTypeVideo);
    };
  }
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // In --decode mode the client program's own player makes the channel and its graph.
  DecodingPlayer player;
  ComPtr<client::ReceiveChannel> channel;
  if (options.decode) {
    if (player.Open(options.host.c_str(), options.port, services)) {
      channel = ComPtr<client::ReceiveChannel>(player.channel());
    }
  } else {
    channel =
        client::ReceiveChannel::Create(address, static_cast<uint16_t>(options.port), services);
  }
  // Covers both a failed Create/Open and a channel that never got a reply. The channel is reset
  // before the dump is closed, so no observer write follows the close.
  if (!channel || !channel->started()) {
    std::fprintf(stderr, "velmora-watch: no reply from %s:%d\n", options.host.c_str(),
                 options.port);
    channel.Reset();
    dump.Close();
    return 1;
  }
  Stream video{"video", true, channel->videoPin(), nullptr};
  Stream audio{"audio", false, channel->audioPin(), nullptr};
  if (!options.quiet) {
    PrintType("video", channel->videoType(), video.pin != nullptr);
    PrintType("audio", channel->audioType(), audio.pin != nullptr);
    std::printf("joined %s:%d at %.1fs (its reply came from %s)\n", options.host.c_str(),
                options.port, seconds(), AddressText(channel->routeSource()).c_str());
    std::fflush(stdout);
  }
  if (options.decode) {
    player.Run();
  } else {
    // Each sink is told whether the announced type is the synthetic stream's; per the usage text,
    // only those samples are checked whole.
    if (video.pin != nullptr) {
      video.sink =
          CheckingSink::Create(kSyntheticVideo, IsSyntheticVideoType(channel->videoType()));
    }
    if (audio.pin != nullptr) {
      audio.sink =
          CheckingSink::Create(kSyntheticAudio, IsSyntheticAudioType(channel->audioType()));
    }
    for (Stream* stream : {&video, &audio}) {
      // Both pins are connected before Run(0) starts the channel pushing samples.
      if (stream->pin != nullptr && FAILED(stream->pin->Connect(stream->sink.Get(), nullptr))) {
        std::fprintf(stderr, "velmora-watch: cannot connect the %s pin\n", stream->label);
        return 1;
      }
    }
    channel->Run(0);
  }

  // `buffered` flips once, at the first poll that sees the buffer playing, so `bufferingEnded` can
  // be up to one 20 ms poll late. Progress lines are due at 1 s, 2 s and so on. Adding 1 instead
  // of setting now+1 keeps them on whole seconds: after a 3 s stall, one line is printed per poll
  // until the schedule catches up.
  bool buffered = false;
  bool receivingStopped = false;
  std::chrono::steady_clock::time_point bufferingEnded;
  double nextProgress = 1;
  while (!stopRequested) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double now = seconds();
    if (!buffered && channel->bufferStats()->playing) {
      buffered = true;
      bufferingEnded = std::chrono::steady_clock::now();
      if (!options.quiet) std::printf("buffering ended at %.1fs\n", now);
    }
    // The receive thread has ended and the server was told: nothing more will arrive, though
    // what is buffered still plays.
    if (!receivingStopped && channel->stats().refused) {
      receivingStopped = true;
      if (!options.quiet) {
        std::printf("receiving stopped at %.1fs: a sample could not be stored; left %s:%d\n", now,
                    options.host.c_str(), options.port);
      }
    }
    if (!options.quiet && now >= nextProgress) {
      PrintProgress(*channel, video, audio, options.decode ? &player : nullptr, now);
      nextProgress += 1;
    }
    // With durationSeconds 0 only a signal ends the loop. With 2.5 it ends at the first poll where
    // now ≥ 2.5.
    if (options.durationSeconds > 0 && now >= options.durationSeconds) break;
  }

  // In --decode mode the player's Close tears down the graph and channel itself. In checking mode
  // the channel is stopped here and each connected pin and its sink are disconnected.
  if (options.decode) {
    const uint64_t audioBuffers = player.audioBuffersDecoded();
    player.Close();
    std::printf("velmora-watch: decoded %llu pictures, %llu audio buffers",
                static_cast<unsigned long long>(player.picturesDecoded()),
                static_cast<unsigned long long>(audioBuffers));
    // Printed only when both the end of buffering and at least one picture were seen, since
    // firstPictureAfter is negative while there is no picture.
    if (buffered && player.picturesDecoded() > 0) {
      // This loop notices the end of buffering a moment late, so a quick first picture can seem
      // to come before it: that is no time at all.
      std::printf("; first picture %.2fs after buffering ended, after %lld video samples",
                  std::max(0.0, player.firstPictureAfter(bufferingEnded)),
                  static_cast<long long>(player.samplesBeforeFirstPicture()));
    }
    std::printf("\n");
  } else {
    channel->Stop();
    for (Stream* stream : {&video, &audio}) {
      if (stream->pin != nullptr) {
        stream->pin->Disconnect();
        stream->sink->Disconnect();
      }
    }
  }
  // The summary is read after stopping, so the counts are final. With no sinks in --decode mode
  // `bad` is 0, so that mode never exits with 3.
  const client::SampleBufferStats& buffer = *channel->bufferStats();
  const uint64_t bad = (video.sink ? video.sink->bad() : 0) + (audio.sink ? audio.sink->bad() : 0);
  std::printf(
      "velmora-watch: video %llu, audio %llu samples played; lost %llu video, %llu audio; %llu "
      "duplicates; %llu damaged; received %llu bytes, relayed %llu bytes\n",
      static_cast<unsigned long long>(Played(video, options.decode ? &player : nullptr)),
      static_cast<unsigned long long>(Played(audio, options.decode ? &player : nullptr)),
      static_cast<unsigned long long>(buffer.gaps[0].load()),
      static_cast<unsigned long long>(buffer.gaps[1].load()),
      static_cast<unsigned long long>(buffer.duplicates.load()),
      static_cast<unsigned long long>(bad),
      static_cast<unsigned long long>(channel->stats().bytesReceived.load()),
      static_cast<unsigned long long>(channel->stats().bytesRelayed.load()));
  std::fflush(stdout);
  // The sinks are released first, then the channel. The dump is closed only after the receive
  // thread has been joined, so no Write can follow.
  video.sink.Reset();
  audio.sink.Reset();
  channel.Reset();  // joins the receive thread, leaves the server, deletes the table file
  if (!dump.Close()) {
    std::fprintf(stderr, "velmora-watch: writing %s failed\n", options.dumpPath.c_str());
    return 1;
  }
  // A failed dump write returns 1 above before damage is considered, so 1 takes precedence over 3.
  if (bad > 0) {
    std::fprintf(stderr, "velmora-watch: %llu samples arrived damaged or out of order\n",
                 static_cast<unsigned long long>(bad));
    return 3;
  }
  return 0;
}

}  // namespace
}  // namespace velmora::tools

// argv[0] is skipped. Help goes to stdout and exits 0, and a parse error exits 2 before anything
// is joined.
int main(int argc, char** argv) {
  using namespace velmora::tools;
  WatchOptions options;
  std::string error;
  switch (ParseWatchOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    case ParseResult::kHelp:
      std::fputs(WatchUsage(), stdout);
      return 0;
    case ParseResult::kError:
      std::fprintf(stderr, "velmora-watch: %s\n", error.c_str());
      return 2;
    case ParseResult::kRun:
      break;
  }
  return Run(options);
}
