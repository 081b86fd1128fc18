/*
 * Tests RequestMediaTypes against sockets on loopback. Each case queues its datagrams at the
 * client before the request goes out, then checks the return value and that exactly one request
 * reached the server; on success it also checks the parsed types and the reply address. StreamType
 * builds a media type whose format block lives in the test, Reply encodes two of them with the
 * protocol's builder, and Cut and Extended reshape that reply.
 */
#include "client/engine/media_types_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/engine/testing/sample_chunks.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type.h"
#include "platform/net/socket_address.h"
#include "platform/net/testing/loopback.h"
#include "protocol/commands.h"
#include "protocol/media_types_reply.h"
#include "protocol/wire_format.h"

namespace velmora::client {
namespace {

using net::SocketAddress;
using net::UdpSocket;
using Bytes = std::vector<uint8_t>;

// A media type whose format block is `formatLength` bytes of pattern, owned here.
class StreamType {
 public:
  // The seed fills both the format bytes and lSampleSize, so the checks can tell each stream's
  // type apart.
  StreamType(const GUID& major, uint32_t formatLength, uint32_t seed)
      : format_(testing::Pattern(formatLength, seed)) {
    type_.majortype = major;
    type_.subtype = MakeGuid("00000000-1111-2222-3333-444444444444");
    type_.bFixedSizeSamples = 1;
    type_.lSampleSize = seed;
    type_.formattype = MakeGuid("05589F80-C356-11CE-BF01-00AA0055595A");
    type_.cbFormat = formatLength;
    // pbFormat points into format_, which is why copying is deleted: a copy would keep pointing at
    // the original's bytes.
    type_.pbFormat = format_.empty() ? nullptr : format_.data();
  }
  StreamType(const StreamType&) = delete;
  StreamType& operator=(const StreamType&) = delete;

  const AM_MEDIA_TYPE& type() const { return type_; }
  const Bytes& format() const { return format_; }

 private:
  AM_MEDIA_TYPE type_ = {};
  Bytes format_;
};

Bytes Reply(const StreamType* video, const StreamType* audio) {
  // A missing stream is encoded as a value-initialized type, which is what the reply uses to mark
  // that there is no such stream.
  const AM_MEDIA_TYPE none = {};
  // The reply is built in a DatagramMax buffer and trimmed to the length the builder returns; a
  // zero length fails the test.
  Bytes reply(protocol::DatagramMax);
  const size_t length = protocol::BuildMediaTypesReply(video ? video->type() : none,
                                                       audio ? audio->type() : none, reply);
  EXPECT_NE(length, 0u);
  reply.resize(length);
  return reply;
}

Bytes Cut(Bytes bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

Bytes Extended(Bytes bytes, size_t extra) {
  // The added bytes follow the last block, so a reply that is otherwise good must still parse.
  bytes.resize(bytes.size() + extra, 0x5A);
  return bytes;
}

// The received type matches `want`, or is all zero when `want` is null.
void ExpectType(const AM_MEDIA_TYPE& got, const StreamType* want) {
  // The type must come back with no pUnk, whether or not a stream was sent.
  EXPECT_EQ(got.pUnk, nullptr);
  if (want == nullptr) {
    EXPECT_EQ(got.majortype, GUID{});
    EXPECT_EQ(got.cbFormat, 0u);
    EXPECT_EQ(got.pbFormat, nullptr);
    return;
  }
  EXPECT_EQ(got.majortype, want->type().majortype);
  EXPECT_EQ(got.subtype, want->type().subtype);
  EXPECT_EQ(got.formattype, want->type().formattype);
  EXPECT_EQ(got.lSampleSize, want->type().lSampleSize);
  // ASSERT stops here, so format bytes of different lengths are never compared.
  ASSERT_EQ(got.cbFormat, want->type().cbFormat);
  if (got.cbFormat == 0) {
    EXPECT_EQ(got.pbFormat, nullptr);
    return;
  }
  ASSERT_NE(got.pbFormat, nullptr);
  // The parsed type must own its format block, because the caller frees it with FreeMediaType.
  EXPECT_NE(got.pbFormat, want->type().pbFormat) << "the format block must be a copy";
  EXPECT_EQ(Bytes(got.pbFormat, got.pbFormat + got.cbFormat), want->format());
}

enum class From { kServer, kOtherPort, kServerPortOtherAddress };

struct Waiting {
  From from;
  Bytes bytes;
};

// A client socket, a "server" socket and two strangers, all on loopback. The datagrams a case
// needs are put in the client's queue before the request goes out, so that the answer never
// depends on how fast a test server would answer.
class HandshakeRig {
 public:
  HandshakeRig()
      : client(net::testing::BoundLoopbackSocket()),
        server(net::testing::BoundLoopbackSocket()),
        otherPort(net::testing::BoundLoopbackSocket()) {
    // Without a server socket its port is unknown, so the remaining socket is not set up and ok()
    // is false.
    if (!server) return;
    serverAddress = server->LocalAddress().value_or(SocketAddress{});
    otherAddress = net::OpenSystemUdpSocket();
    // A failed bind drops the socket, so ok() fails instead of a case running without its sender.
    if (otherAddress && !otherAddress->Bind({net::InetAddr("127.0.0.2"), serverAddress.port})) {
      otherAddress.reset();
    }
  }

  bool ok() const { return client && server && otherPort && otherAddress; }

  UdpSocket& SocketOf(From from) {
    switch (from) {
      case From::kServer:
        return *server;
      case From::kOtherPort:
        return *otherPort;
      case From::kServerPortOtherAddress:
        return *otherAddress;
    }
    // Reached only with a value outside the enum.
    return *server;
  }

  void Queue(const std::vector<Waiting>& datagrams) {
    // Datagrams are sent before Request runs, so they are already waiting in the client's receive
    // queue.
    const SocketAddress to = client->LocalAddress().value_or(SocketAddress{});
    for (const Waiting& datagram : datagrams) {
      SocketOf(datagram.from).SendTo(datagram.bytes.data(), datagram.bytes.size(), to);
    }
  }

  bool Request(MediaTypesAnswer* answer) {
    Bytes datagram(protocol::DatagramMax);
    return RequestMediaTypes(*client, serverAddress, datagram, answer);
  }

  // The server received exactly one MediaTypesRequest, from the client.
  void ExpectOneRequest() {
    SocketAddress from;
    std::optional<Bytes> request = net::testing::Receive(*server, &from);
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, Bytes(protocol::MediaTypesRequestDatagram.begin(),
                              protocol::MediaTypesRequestDatagram.end()));
    // The request must come from the client's own bound address.
    EXPECT_EQ(from, client->LocalAddress().value_or(SocketAddress{}));
    EXPECT_FALSE(server->IsReadable()) << "the request is sent once";
  }

  std::unique_ptr<UdpSocket> client;
  std::unique_ptr<UdpSocket> server;
  std::unique_ptr<UdpSocket> otherPort;
  std::unique_ptr<UdpSocket> otherAddress;  // 127.0.0.2, on the server's port
  SocketAddress serverAddress;
};

TEST(RequestMediaTypesTest, TakesTheFirstDatagramFromTheServersPortAsTheReply) {
  const StreamType video(MEDIATYPE_Video, 88, 1);
  const StreamType audio(MEDIATYPE_Audio, 18, 2);
  const StreamType bareVideo(MEDIATYPE_Video, 0, 3);
  const StreamType otherVideo(MEDIATYPE_Video, 40, 4);
  const Bytes both = Reply(&video, &audio);
  const size_t full = both.size();  // 72 + 88 + 72 + 18

  struct ReplyCase {
    std::string name;
    std::vector<Waiting> waiting;
    bool taken;
    const StreamType* video = nullptr;
    const StreamType* audio = nullptr;
    From replyFrom = From::kServer;
  };
  // The cut lengths follow the reply's layout, a 72-byte record and then a format block for each
  // stream. 72 + 87 ends one byte before the video block does, 72 + 88 + 71 ends one byte before
  // the audio record does, and full - 1, that is 249, ends one byte before the audio block does;
  // each must fail.
  const ReplyCase cases[] = {
      {"VideoAndAudio", {{From::kServer, both}}, true, &video, &audio, From::kServer},
      {"VideoOnly",
       {{From::kServer, Reply(&video, nullptr)}},
       true,
       &video,
       nullptr,
       From::kServer},
      {"AudioOnly",
       {{From::kServer, Reply(nullptr, &audio)}},
       true,
       nullptr,
       &audio,
       From::kServer},
      {"VideoWithoutFormatBlock",
       {{From::kServer, Reply(&bareVideo, &audio)}},
       true,
       &bareVideo,
       &audio,
       From::kServer},
      {"BytesAfterTheLastBlock",
       {{From::kServer, Extended(both, 7)}},
       true,
       &video,
       &audio,
       From::kServer},
      {"AfterADatagramFromAnotherPort",
       {{From::kOtherPort, Reply(&otherVideo, nullptr)}, {From::kServer, both}},
       true,
       &video,
       &audio,
       From::kServer},
      // A server bound to every address may answer from another one than the one addressed.
      {"FromTheServersPortOnAnotherAddress",
       {{From::kServerPortOtherAddress, both}},
       true,
       &video,
       &audio,
       From::kServerPortOtherAddress},
      {"VideoFormatBlockCut", {{From::kServer, Cut(both, 72 + 87)}}, false},
      {"AudioRecordCut", {{From::kServer, Cut(both, 72 + 88 + 71)}}, false},
      {"AudioFormatBlockCut", {{From::kServer, Cut(both, full - 1)}}, false},
      {"ShorterThanOneRecord", {{From::kServer, Cut(both, 71)}}, false},
      {"EmptyDatagram", {{From::kServer, {}}}, false},
      // The first datagram from the server's port is the reply, even when a good one follows.
      {"CutReplyBeforeAGoodOne",
       {{From::kServer, Cut(both, full - 1)}, {From::kServer, both}},
       false},
  };
  for (const ReplyCase& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh rig for each case keeps datagrams queued for one case out of the next.
    HandshakeRig rig;
    ASSERT_TRUE(rig.ok());
    rig.Queue(test.waiting);
    MediaTypesAnswer answer;
    const bool taken = rig.Request(&answer);
    EXPECT_EQ(taken, test.taken);
    // Whatever the outcome, the request went out once.
    rig.ExpectOneRequest();
    if (!taken) continue;
    ExpectType(answer.video, test.video);
    ExpectType(answer.audio, test.audio);
    // replyFrom must be the bound address of the socket that sent the reply that was taken, not
    // the address the request went to.
    EXPECT_EQ(answer.replyFrom, rig.SocketOf(test.replyFrom).LocalAddress().value());
    FreeMediaType(answer.video);
    FreeMediaType(answer.audio);
  }
}

// Takes the one second the client waits.
TEST(RequestMediaTypesTest, FailsWhenOnlyOthersSendWithinTheSecond) {
  const StreamType video(MEDIATYPE_Video, 88, 1);
  HandshakeRig rig;
  ASSERT_TRUE(rig.ok());
  // Only another port answers, so the whole second passes and the call fails.
  rig.Queue({{From::kOtherPort, Reply(&video, nullptr)}});
  MediaTypesAnswer answer;
  EXPECT_FALSE(rig.Request(&answer));
  rig.ExpectOneRequest();
  EXPECT_FALSE(rig.client->IsReadable()) << "the other port's datagram was read and passed over";
}

}  // namespace
}  // namespace velmora::client
