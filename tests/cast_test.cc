// velmora-cast run as a real process: viewers on 127.0.0.1 fetch its media types, join, take
// its RouteDatagrams apart and check every sample against the synthetic stream and the dump;
// its shutdown, exit codes and progress lines are checked from the outside.
//
// Each test owns one child process at a time (reaped in teardown whatever happened) and a private
// $TMPDIR that the child inherits, so that the table file it leaves or not can be seen.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/net/socket_address.h"
#include "platform/net/testing/loopback.h"
#include "platform/net/udp_socket.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "protocol/chunk_scanner.h"
#include "protocol/commands.h"
#include "protocol/media_types_reply.h"
#include "protocol/route_datagram.h"
#include "protocol/sample_chunk.h"
#include "protocol/wire_format.h"
#include "tests/testing/child_process.h"
#include "tools/common/synthetic_stream.h"

extern char** environ;

namespace velmora {
namespace {

using velmora::testing::ChildProcess;
using velmora::testing::CountLines;
using velmora::testing::FreeLoopbackPort;
using velmora::testing::kPatience;
using velmora::testing::TableFilesIn;

using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// A sample as a viewer completed it from its chunks.
struct ReceivedSample {
  uint32_t typeAndIndex = 0;
  uint8_t typeAndFlags = 0;
  uint32_t tick = 0;
  std::vector<uint8_t> bytes;
};

// A viewer as the client side behaves: one socket on 127.0.0.1 for everything, SlotAck to the
// server for each RouteDatagram, relays to the peers, and reassembly of the chunks. Anything the
// server sends that a sound server would not is reported as a test failure.
class Viewer {
 public:
  explicit Viewer(uint16_t serverPort)
      : socket_(net::testing::BoundLoopbackSocket()),
        server_(net::testing::Loopback(htons(serverPort))) {}

  bool ok() const { return socket_ != nullptr; }

  // Sends MediaTypesRequest until a reply comes: the server may still be starting, and a request
  // that reaches no socket is lost. True with both types parsed (the caller frees them).
  bool FetchMediaTypes(AM_MEDIA_TYPE* video, AM_MEDIA_TYPE* audio) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      Send(protocol::MediaTypesRequestDatagram);
      if (std::optional<std::vector<uint8_t>> reply =
              net::testing::Receive(*socket_, nullptr, 250)) {
        reply_ = *reply;
        return protocol::ParseMediaTypesReply(reply_, video, audio) == S_OK;
      }
    }
    return false;
  }

  void Join() { Send(protocol::JoinRequestDatagram); }
  void Leave() { Send(protocol::LeaveNoticeDatagram); }

  // Handles datagrams until `done` holds; false if the patience ran out first.
  template <class Done>
  bool ReceiveUntil(Done done) {
    const auto deadline = Clock::now() + kPatience;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      if (!socket_->WaitReadable(100)) continue;
      net::SocketAddress from;
      const int length = socket_->ReceiveFrom(buffer_.data(), buffer_.size(), &from);
      if (length < 0) continue;
      Handle({buffer_.data(), static_cast<size_t>(length)});
    }
    return true;
  }

  int routeDatagrams() const { return routeDatagrams_; }
  const std::vector<ReceivedSample>& samples() const { return samples_; }
  size_t CountOf(bool audio) const {
    size_t count = 0;
    for (const ReceivedSample& sample : samples_) {
      count += protocol::IsAudioIndex(sample.typeAndIndex) == audio ? 1 : 0;
    }
    return count;
  }

 private:
  struct Assembly {
    protocol::SampleChunk first;  // the header of the first chunk seen
    std::vector<uint8_t> bytes;
    std::vector<bool> have;  // per chunk
    size_t missing = 0;
  };

  template <size_t N>
  void Send(const std::array<uint8_t, N>& datagram) {
    socket_->SendTo(datagram.data(), datagram.size(), server_);
  }

  void Handle(std::span<const uint8_t> datagram) {
    // A second reply to a repeated MediaTypesRequest may come late; it is not slot content.
    if (std::equal(datagram.begin(), datagram.end(), reply_.begin(), reply_.end())) return;
    std::span<const uint8_t> content = datagram;
    if (!datagram.empty() && datagram[0] == protocol::RouteDatagramMarker) {
      protocol::RouteDatagram route;
      if (!protocol::ParseRouteDatagram(datagram, &route)) {
        ADD_FAILURE() << "unparsable RouteDatagram of " << datagram.size() << " bytes";
        return;
      }
      ++routeDatagrams_;
      // Acknowledge before relaying, as a head does.
      socket_->SendTo(route.slotContent.data(), protocol::SlotAckSize, server_);
      for (size_t i = 0; i < route.peerCount; ++i) {
        const protocol::Peer peer = route.PeerAt(i);
        socket_->SendTo(route.slotContent.data(), route.slotContent.size(),
                        net::SocketAddress{peer.address, peer.port});
      }
      content = route.slotContent;
    }
    protocol::ChunkScanner scanner(content);
    protocol::ScannedChunk chunk;
    while (scanner.Next(&chunk)) Take(chunk);
    EXPECT_TRUE(scanner.ReachedEnd())
        << "slot content of " << content.size() << " bytes is not whole chunks";
  }

  void Take(const protocol::ScannedChunk& chunk) {
    const protocol::SampleChunk& header = chunk.header;
    if (!protocol::IsWellFormedChunk(header)) {
      ADD_FAILURE() << "ill-formed chunk " << int{header.ChunkNumber} << " of sample "
                    << header.TypeAndIndex;
      return;
    }
    if (completed_.contains(header.TypeAndIndex)) return;  // a resend
    auto [it, fresh] = pending_.try_emplace(header.TypeAndIndex);
    Assembly& assembly = it->second;
    const uint64_t length = protocol::ChunkSampleLength(header);
    if (fresh) {
      assembly.first = header;
      assembly.bytes.resize(length);
      assembly.missing = protocol::ChunkCountFor(length);
      assembly.have.assign(assembly.missing, false);
    } else if (header.TypeAndFlags != assembly.first.TypeAndFlags ||
               header.StartTickCount != assembly.first.StartTickCount ||
               length != assembly.bytes.size()) {
      ADD_FAILURE() << "chunks of sample " << header.TypeAndIndex << " disagree";
      return;
    }
    const size_t k = header.ChunkNumber - 1u;
    if (k >= assembly.have.size()) {
      ADD_FAILURE() << "chunk " << int{header.ChunkNumber} << " beyond sample "
                    << header.TypeAndIndex << " of " << length << " bytes";
      return;
    }
    if (assembly.have[k]) return;
    assembly.have[k] = true;
    std::copy(chunk.payload.begin(), chunk.payload.end(),
              assembly.bytes.begin() + static_cast<ptrdiff_t>(protocol::ChunkSampleOffset(header)));
    if (--assembly.missing > 0) return;
    samples_.push_back({header.TypeAndIndex, header.TypeAndFlags, header.StartTickCount,
                        std::move(assembly.bytes)});
    completed_.insert(header.TypeAndIndex);
    pending_.erase(it);
  }

  std::unique_ptr<net::UdpSocket> socket_;
  net::SocketAddress server_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(protocol::DatagramMax + 1);
  std::vector<uint8_t> reply_;
  int routeDatagrams_ = 0;
  std::map<uint32_t, Assembly> pending_;  // by TypeAndIndex
  std::set<uint32_t> completed_;
  std::vector<ReceivedSample> samples_;  // in order of completion
};

// One line of --dump.
struct DumpLine {
  char stream = 0;
  uint32_t index = 0, tick = 0, flags = 0, length = 0, crc = 0;
};

std::vector<DumpLine> ReadDump(const std::string& path) {
  std::vector<DumpLine> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    DumpLine line;
    char again[80] = "";
    if (std::sscanf(text.c_str(), "%c %u %u %x %u %x", &line.stream, &line.index, &line.tick,
                    &line.flags, &line.length, &line.crc) == 6) {
      // Printed back in the documented form, the line must come out the same.
      std::snprintf(again, sizeof again, "%c %u %u %02x %u %08x", line.stream, line.index,
                    line.tick, line.flags, line.length, line.crc);
    }
    EXPECT_EQ(text, again) << "not a dump line";
    if (text == again) lines.push_back(line);
  }
  return lines;
}

// The route sizes of a progress line of a run with two routes; nullopt for any other line.
std::optional<std::array<int, 2>> RouteMembersOf(const std::string& line) {
  constexpr const char* kForm =
      "t=%us clients=[%d %d] slots=%llu resends=%llu acks=%llu bytes=%llu too-large=%llu";
  unsigned seconds;
  int first, second;
  unsigned long long slots, resends, acks, bytes, tooLarge;
  if (std::sscanf(line.c_str(), kForm, &seconds, &first, &second, &slots, &resends, &acks, &bytes,
                  &tooLarge) != 8) {
    return std::nullopt;
  }
  char again[256];
  std::snprintf(again, sizeof again, kForm, seconds, first, second, slots, resends, acks, bytes,
                tooLarge);
  if (line != again) return std::nullopt;
  return std::array<int, 2>{first, second};
}

std::string DescribeStatus(std::optional<int> status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
  return "status " + std::to_string(*status);
}

class CastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmpdir_.path().empty());
    port_ = FreeLoopbackPort();
    ASSERT_NE(port_, 0);
  }

  // The options every run shares: the probed port on 127.0.0.1.
  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args = {"--synthetic", "--bind", "127.0.0.1", "--port",
                                     std::to_string(port_)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  std::string TempPath(const std::string& name) const { return tmpdir_.path() + "/" + name; }

  os::testing::ScopedTmpdir tmpdir_;  // the child's $TMPDIR, inherited at spawn
  uint16_t port_ = 0;
};

struct StreamCase {
  const char* name;
  uint32_t audioFps;  // 0: no audio stream

  friend std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.name; }
};

class CastStreamTest : public CastTest, public ::testing::WithParamInterface<StreamCase> {};

// A viewer joins, acknowledges and reassembles; every sample it completes is the synthetic one
// with the right marks, and the dump names each with the same index, tick, flags, length and CRC.
TEST_P(CastStreamTest, ViewerReceivesWhatTheDumpRecords) {
  const uint32_t audioFps = GetParam().audioFps;
  const std::string dumpPath = TempPath("dump.txt");
  std::vector<std::string> extra = {"--routes",       "2",         "--fps",  "50",
                                    "--sample-bytes", "200-30000", "--dump", dumpPath};
  if (audioFps > 0) extra.insert(extra.end(), {"--audio-fps", std::to_string(audioFps)});
  ChildProcess cast(VELMORA_CAST, Args(extra));
  ASSERT_TRUE(cast.started());

  Viewer viewer(port_);
  ASSERT_TRUE(viewer.ok());
  AM_MEDIA_TYPE video = {}, audio = {};
  ASSERT_TRUE(viewer.FetchMediaTypes(&video, &audio)) << cast.err();
  EXPECT_TRUE(tools::IsSyntheticVideoType(video));
  if (audioFps > 0) {
    EXPECT_TRUE(tools::IsSyntheticAudioType(audio));
  } else {
    EXPECT_EQ(audio.majortype, GUID{});
    EXPECT_EQ(audio.cbFormat, 0u);
  }
  FreeMediaType(video);
  FreeMediaType(audio);

  viewer.Join();
  const auto enough = [&] {
    bool syncPoint = false, multiChunk = false;
    for (const ReceivedSample& sample : viewer.samples()) {
      syncPoint |= (sample.typeAndFlags & protocol::ChunkSyncPoint) != 0 &&
                   !protocol::IsAudioIndex(sample.typeAndIndex);
      multiChunk |= sample.bytes.size() > protocol::ChunkPayloadMax;
    }
    return syncPoint && multiChunk && viewer.CountOf(false) >= 40 &&
           (audioFps == 0 || viewer.CountOf(true) >= 20);
  };
  ASSERT_TRUE(viewer.ReceiveUntil(enough))
      << viewer.CountOf(false) << " video and " << viewer.CountOf(true) << " audio samples";

  cast.Signal(SIGTERM);
  const std::optional<int> status = cast.WaitExit();
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << DescribeStatus(status) << ": " << cast.err();

  // The dump: each stream numbered 1, 2, 3 ... in order, key frames where they belong.
  std::map<std::pair<char, uint32_t>, DumpLine> dumped;
  uint32_t lastVideo = 0, lastAudio = 0;
  for (const DumpLine& line : ReadDump(dumpPath)) {
    ASSERT_TRUE(line.stream == 'V' || line.stream == 'A');
    const bool isVideo = line.stream == 'V';
    uint32_t& last = isVideo ? lastVideo : lastAudio;
    EXPECT_EQ(line.index, last + 1) << line.stream;
    last = line.index;
    const uint8_t stream = isVideo ? tools::kSyntheticVideo : tools::kSyntheticAudio;
    EXPECT_EQ(line.flags,
              protocol::MakeTypeAndFlags(stream, tools::IsSyntheticSyncPoint(stream, line.index),
                                         false, false))
        << line.stream << line.index;
    if (isVideo) {
      EXPECT_GE(line.length, 200u);
      EXPECT_LE(line.length, 30000u);
    }
    dumped[{line.stream, line.index}] = line;
  }
  EXPECT_GE(lastVideo, viewer.CountOf(false));
  if (audioFps == 0) {
    EXPECT_EQ(lastAudio, 0u);
  }

  // The viewer's samples: synthetic contents under the right marks, each as the dump tells it.
  for (const ReceivedSample& sample : viewer.samples()) {
    const bool isAudio = protocol::IsAudioIndex(sample.typeAndIndex);
    const uint32_t number = protocol::SampleNumberOf(sample.typeAndIndex);
    const uint8_t stream = isAudio ? tools::kSyntheticAudio : tools::kSyntheticVideo;
    SCOPED_TRACE((isAudio ? "audio " : "video ") + std::to_string(number));
    ASSERT_GE(number, 1u);
    EXPECT_EQ(sample.typeAndFlags & protocol::ChunkTypeMask, stream);
    EXPECT_EQ((sample.typeAndFlags & protocol::ChunkSyncPoint) != 0,
              tools::IsSyntheticSyncPoint(stream, number));
    EXPECT_TRUE(tools::IsSyntheticContent(stream, number, sample.bytes));
    auto it = dumped.find({isAudio ? 'A' : 'V', number});
    ASSERT_NE(it, dumped.end()) << "not in the dump";
    EXPECT_EQ(it->second.tick, sample.tick);
    EXPECT_EQ(it->second.flags, sample.typeAndFlags);
    EXPECT_EQ(it->second.length, sample.bytes.size());
    EXPECT_EQ(it->second.crc, tools::Crc32(sample.bytes));
  }
  EXPECT_THAT(TableFilesIn(tmpdir_.path()), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Streams, CastStreamTest,
                         ::testing::Values(StreamCase{"VideoOnly", 0},
                                           StreamCase{"VideoAndAudio", 50}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
  const char* name;
  int signal;  // 0: the run ends by --duration

  friend std::ostream& operator<<(std::ostream& out, const StopCase& c) { return out << c.name; }
};

class CastStopTest : public CastTest, public ::testing::WithParamInterface<StopCase> {};

// However the run ends, it ends with exit 0 after tearing the channel down: the table file in the
// private temporary folder is gone.
TEST_P(CastStopTest, StopsCleanly) {
  const int signal = GetParam().signal;
  ChildProcess cast(VELMORA_CAST, Args(signal == 0 ? std::vector<std::string>{"--duration", "1"}
                                                   : std::vector<std::string>{}));
  ASSERT_TRUE(cast.started());
  if (signal != 0) {
    // The signal comes at the first sign of life, the answer to a MediaTypesRequest: from then
    // on the table file exists, and a stop must delete it.
    Viewer viewer(port_);
    ASSERT_TRUE(viewer.ok());
    AM_MEDIA_TYPE video = {}, audio = {};
    ASSERT_TRUE(viewer.FetchMediaTypes(&video, &audio)) << cast.err();
    FreeMediaType(video);
    FreeMediaType(audio);
    EXPECT_EQ(TableFilesIn(tmpdir_.path()).size(), 1u) << "the table file is not where expected";
    cast.Signal(signal);
  }
  const std::optional<int> status = cast.WaitExit();
  ASSERT_TRUE(status.has_value()) << "did not stop";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
  EXPECT_EQ(cast.err(), "");
  EXPECT_THAT(TableFilesIn(tmpdir_.path()), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ways, CastStopTest,
                         ::testing::Values(StopCase{"Duration", 0}, StopCase{"Sigterm", SIGTERM},
                                           StopCase{"Sigint", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bad command line ends the tool with exit code 2 and one line on stderr, before anything is
// made.
TEST_F(CastTest, BadCommandLinesExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--port", "8425"},
      {"--synthetic", "--frobnicate"},
      {"--synthetic", "--port"},
      {"--synthetic", "--port", "0"},
      {"--synthetic", "--port", "65536"},
      {"--synthetic", "--routes", "11"},
      {"--synthetic", "--clients-per-route", "0"},
      {"--synthetic", "--fps", "25x"},
      {"--synthetic", "--sample-bytes", "300-200"},
      {"--synthetic", "--duration", "-1"},
      {"--synthetic", "--bind", "not-an-address"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string shown;
    for (const std::string& arg : args) shown += " '" + arg + "'";
    SCOPED_TRACE("velmora-cast" + shown);
    ChildProcess cast(VELMORA_CAST, args);
    ASSERT_TRUE(cast.started());
    const std::optional<int> status = cast.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << DescribeStatus(status);
    EXPECT_EQ(CountLines(cast.err()), 1u) << cast.err();
    EXPECT_TRUE(cast.err().ends_with("\n")) << cast.err();
    EXPECT_EQ(cast.out(), "");
  }
  EXPECT_THAT(TableFilesIn(tmpdir_.path()), ::testing::IsEmpty());
}

// A channel that cannot start ends the tool with exit code 1 and a line that says why; the table
// file made before the failure is deleted again.
TEST_F(CastTest, StartFailuresExitWithOne) {
  std::unique_ptr<net::UdpSocket> holder = net::testing::BoundLoopbackSocket();
  ASSERT_TRUE(holder);
  const uint16_t heldPort = ntohs(holder->LocalAddress().value().port);
  const std::string missingFolder = TempPath("no-such-folder/dump.txt");
  struct Case {
    std::vector<std::string> args;
    std::string mentioned;
  };
  const std::vector<Case> cases = {
      {{"--synthetic", "--bind", "127.0.0.1", "--port", std::to_string(heldPort)},
       "port " + std::to_string(heldPort)},
      {{"--synthetic", "--bind", "127.0.0.1", "--port", std::to_string(port_), "--dump",
        missingFolder},
       missingFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mentioned);
    ChildProcess cast(VELMORA_CAST, c.args);
    ASSERT_TRUE(cast.started());
    const std::optional<int> status = cast.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeStatus(status);
    EXPECT_EQ(CountLines(cast.err()), 1u) << cast.err();
    EXPECT_THAT(cast.err(), HasSubstr(c.mentioned));
    EXPECT_THAT(TableFilesIn(tmpdir_.path()), ::testing::IsEmpty());
  }
}

// The progress lines count each route's members: two viewers fill two routes of one, and a
// LeaveNotice empties the first again.
TEST_F(CastTest, StatsShowRouteMembers) {
  ChildProcess cast(VELMORA_CAST, Args({"--routes", "2", "--clients-per-route", "1", "--stats"}));
  ASSERT_TRUE(cast.started());
  Viewer first(port_), second(port_);
  ASSERT_TRUE(first.ok() && second.ok());
  AM_MEDIA_TYPE video = {}, audio = {};
  ASSERT_TRUE(first.FetchMediaTypes(&video, &audio)) << cast.err();
  FreeMediaType(video);
  FreeMediaType(audio);
  first.Join();
  // The second joins only once the first surely has a place: a datagram went to it.
  ASSERT_TRUE(first.ReceiveUntil([&] { return first.routeDatagrams() > 0; }));
  second.Join();

  const auto members = [](std::array<int, 2> wanted) {
    return [wanted](const std::string& line) { return RouteMembersOf(line) == wanted; };
  };
  EXPECT_TRUE(cast.WaitForLine(members({1, 1}))) << cast.out();
  first.Leave();
  EXPECT_TRUE(cast.WaitForLine(members({0, 1}))) << cast.out();

  cast.Signal(SIGTERM);
  const std::optional<int> status = cast.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
  for (size_t start = 0, end; (end = cast.out().find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = cast.out().substr(start, end - start);
    EXPECT_TRUE(RouteMembersOf(line)) << "not a progress line: " << line;
  }
}

}  // namespace
}  // namespace velmora
