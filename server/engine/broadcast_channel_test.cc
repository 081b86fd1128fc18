/*
 * Tests that a channel starts only with route sizes in range, a usable stream and a reply that
 * fits one datagram. They also check that every failure shows in `failure` and that closing
 * deletes the table file. Further tests check the MediaTypesReply byte layout against each type
 * and that a MediaTypesRequest never joins a client. The last test checks that
 * OpenBroadcastChannel stores a started channel, stores null, or leaves the pair's field alone.
 * Most cases go through ChannelHarness, which closes each channel when it leaves scope.
 */
#include "server/engine/broadcast_channel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media/media_guids.h"
#include "platform/media/testing/fake_sample_grabber.h"
#include "protocol/media_types_reply.h"
#include "server/capture/grabber_pair.h"
#include "server/engine/testing/channel_harness.h"
#include "server/engine/testing/test_peer.h"

namespace velmora::server {
namespace {

using testing::ChannelHarness;
using testing::DefaultAudioType;
using testing::DefaultVideoType;
using testing::OwnedMediaType;
using testing::TestPeer;

// A successful stat means the path exists; any error counts as absent.
bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Reads four bytes in host order with memcpy, so the offset needs no alignment. The caller has
// already checked the bounds.
uint32_t LoadU32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// One row of the start table: the inputs to construction and the failure it must report.
struct StartCase {
  std::string name;
  int clientsPerRoute;
  int routeCount;
  const AM_MEDIA_TYPE* video;
  const AM_MEDIA_TYPE* audio;
  StartFailure failure;  // kNone: it starts
};

TEST(BroadcastChannelTest, StartsOnlyWithRoutesItCanServeAndAStreamItCanAnnounce) {
  // Each major type sits in the other stream's slot, so neither slot holds a usable stream alone.
  static const OwnedMediaType audioAsVideo(MEDIATYPE_Audio, 18, 1);
  static const OwnedMediaType videoAsAudio(MEDIATYPE_Video, 88, 2);
  static const OwnedMediaType unknownMajor(MakeGuid("11111111-2222-3333-4444-555555555555"), 4, 3);
  // 144 + 9838 + 18 = 10000 bytes of MediaTypesReply, and one byte more.
  static const OwnedMediaType fillingVideo(MEDIATYPE_Video, 10000 - 144 - 18, 4);
  // 9839 bytes of format bring the reply to 10001, one past what starts.
  static const OwnedMediaType overfullVideo(MEDIATYPE_Video, 10000 - 144 - 18 + 1, 5);
  // Not const, so cbFormat can be set after construction. A length of 16 with no block makes
  // CopyMediaType fail, which reads as kMemory.
  static OwnedMediaType formatWithoutBytes(MEDIATYPE_Video, 0, 6);
  formatWithoutBytes.type.cbFormat = 16;  // a length but no block: cannot be copied

  const AM_MEDIA_TYPE* video = DefaultVideoType();
  const AM_MEDIA_TYPE* audio = DefaultAudioType();
  // Rows test both ends of 1..100 clients and 1..10 routes and the values just outside them. They
  // also cover each way of offering zero, one or two streams, and the reply size at and one byte
  // past the limit.
  const StartCase cases[] = {
      {"SmallestChannel", 1, 1, video, audio, StartFailure::kNone},
      {"LargestChannel", 100, 10, video, audio, StartFailure::kNone},
      {"NoClientsPerRoute", 0, 4, video, audio, StartFailure::kBadSize},
      {"TooManyClientsPerRoute", 101, 4, video, audio, StartFailure::kBadSize},
      {"NegativeClientsPerRoute", -1, 4, video, audio, StartFailure::kBadSize},
      {"NoRoutes", 10, 0, video, audio, StartFailure::kBadSize},
      {"TooManyRoutes", 10, 11, video, audio, StartFailure::kBadSize},
      {"NegativeRoutes", 10, -3, video, audio, StartFailure::kBadSize},
      {"VideoOnly", 4, 2, video, nullptr, StartFailure::kNone},
      {"AudioOnly", 4, 2, nullptr, audio, StartFailure::kNone},
      {"NoStream", 4, 2, nullptr, nullptr, StartFailure::kNoStream},
      {"VideoSlotHoldsAudio", 4, 2, &audioAsVideo.type, nullptr, StartFailure::kNoStream},
      {"AudioSlotHoldsVideo", 4, 2, nullptr, &videoAsAudio.type, StartFailure::kNoStream},
      {"UnknownVideoBesideAudio", 4, 2, &unknownMajor.type, audio, StartFailure::kNone},
      {"ReplyFillsOneDatagram", 4, 2, &fillingVideo.type, audio, StartFailure::kNone},
      {"ReplyLongerThanOneDatagram", 4, 2, &overfullVideo.type, audio,
       StartFailure::kReplyTooLarge},
      {"FormatLengthWithoutFormat", 4, 2, &formatWithoutBytes.type, audio, StartFailure::kMemory},
  };
  for (const StartCase& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh channel per row. Its destructor closes it whether or not it started.
    ChannelHarness harness(test.clientsPerRoute, test.routeCount, test.video, test.audio);
    EXPECT_EQ(harness.started(), test.failure == StartFailure::kNone);
    EXPECT_EQ(harness.channel().failure, test.failure);
    if (harness.started()) {
      // The peer is given the reply it should get, built from the same types.
      TestPeer peer(harness.address(), harness.expectedReply());
      ASSERT_TRUE(peer.ok());
      std::optional<std::vector<std::vector<uint8_t>>> before = peer.Sync();
      ASSERT_TRUE(before) << "a started channel answers a MediaTypesRequest";
      // No sample was ever added, so Sync returns an empty list.
      EXPECT_TRUE(before->empty());
    }
    // The harness closes the channel, started or half-built.
  }
}

TEST(BroadcastChannelTest, PortInUseLeavesTheChannelUnstartedAndClosingItDeletesItsTable) {
  // Holds a loopback port open, so binding the channel to that same address fails.
  std::unique_ptr<net::UdpSocket> holder = net::testing::BoundLoopbackSocket();
  ASSERT_TRUE(holder);
  std::optional<net::SocketAddress> taken = holder->LocalAddress();
  ASSERT_TRUE(taken);
  // Called directly, not through the harness, so the half-built channel can be inspected before it
  // is closed.
  std::unique_ptr<BroadcastChannel> channel =
      ConstructBroadcastChannel(*taken, DefaultVideoType(), DefaultAudioType(), 4, 2);
  ASSERT_TRUE(channel);
  EXPECT_FALSE(IsStarted(*channel));
  EXPECT_EQ(channel->failure, StartFailure::kBind);
  // The table is made before the socket, so even a bind failure leaves a table file that Close
  // must delete.
  ASSERT_TRUE(channel->clients);
  const std::string path = channel->clients->path();
  EXPECT_TRUE(FileExists(path));
  CloseBroadcastChannel(channel.get());
  EXPECT_FALSE(FileExists(path));
}

TEST(BroadcastChannelTest, ClosingARunningChannelStopsItAndDeletesItsTableFile) {
  std::unique_ptr<BroadcastChannel> channel = ConstructBroadcastChannel(
      net::testing::Loopback(), DefaultVideoType(), DefaultAudioType(), 4, 2);
  ASSERT_TRUE(channel);
  ASSERT_TRUE(IsStarted(*channel));
  const std::string path = channel->clients->path();
  EXPECT_TRUE(FileExists(path));
  // The table file's path is expected to contain this marker.
  EXPECT_NE(path.find("VLM"), std::string::npos) << path;
  CloseBroadcastChannel(channel.get());
  EXPECT_FALSE(IsStarted(*channel));
  EXPECT_FALSE(FileExists(path));
}

TEST(BroadcastChannelTest, EveryChannelHasATableFileOfItsOwn) {
  ChannelHarness first(4, 2);
  // Two channels exist at once, so their table files must not collide.
  ChannelHarness second(4, 2);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(second.started());
  EXPECT_NE(first.channel().clients->path(), second.channel().clients->path());
}

struct ReplyCase {
  std::string name;
  const AM_MEDIA_TYPE* video;  // null: none
  const AM_MEDIA_TYPE* audio;
};

// Checks one 72-byte record and the format block after it against `type`, or that the record
// is all zero when there is no type. Returns the offset after the block.
size_t ExpectRecordAt(const std::vector<uint8_t>& reply, size_t offset, const AM_MEDIA_TYPE* type) {
  EXPECT_GE(reply.size(), offset + protocol::MediaTypeRecordSize);
  if (reply.size() < offset + protocol::MediaTypeRecordSize) return reply.size();
  if (type == nullptr) {
    for (size_t i = 0; i < protocol::MediaTypeRecordSize; ++i) {
      EXPECT_EQ(reply[offset + i], 0) << "byte " << i << " of a missing stream's record";
    }
    return offset + protocol::MediaTypeRecordSize;
  }
  // GUIDs travel in their in-memory layout, the 32-bit fields little-endian.
  EXPECT_EQ(std::memcmp(&reply[offset], &type->majortype, 16), 0);
  EXPECT_EQ(std::memcmp(&reply[offset + 16], &type->subtype, 16), 0);
  EXPECT_EQ(LoadU32(reply, offset + 32), static_cast<uint32_t>(type->bFixedSizeSamples));
  EXPECT_EQ(LoadU32(reply, offset + 36), static_cast<uint32_t>(type->bTemporalCompression));
  EXPECT_EQ(LoadU32(reply, offset + 40), type->lSampleSize);
  EXPECT_EQ(std::memcmp(&reply[offset + 44], &type->formattype, 16), 0);
  EXPECT_EQ(LoadU32(reply, offset + 64), type->cbFormat);
  offset += protocol::MediaTypeRecordSize;
  EXPECT_GE(reply.size(), offset + type->cbFormat);
  if (reply.size() < offset + type->cbFormat) return reply.size();
  // Skipped at zero length, since pbFormat may then be null.
  if (type->cbFormat != 0) {
    EXPECT_EQ(std::memcmp(&reply[offset], type->pbFormat, type->cbFormat), 0);
  }
  return offset + type->cbFormat;
}

TEST(BroadcastChannelTest, MediaTypesReplyCarriesBothRecordsAndTheirFormatBlocks) {
  // A 1000-byte video format next to an audio type with no format block checks that the blocks are
  // placed by their lengths.
  static const OwnedMediaType bigVideo(MEDIATYPE_Video, 1000, 7);
  static const OwnedMediaType noFormatAudio(MEDIATYPE_Audio, 0, 8);
  const ReplyCase cases[] = {
      {"VideoAndAudio", DefaultVideoType(), DefaultAudioType()},
      {"VideoOnly", DefaultVideoType(), nullptr},
      {"AudioOnly", nullptr, DefaultAudioType()},
      {"LargeVideoFormatAndAudioWithout", &bigVideo.type, &noFormatAudio.type},
  };
  for (const ReplyCase& test : cases) {
    SCOPED_TRACE(test.name);
    ChannelHarness harness(2, 2, test.video, test.audio);
    ASSERT_TRUE(harness.started());
    // No expected reply is given because this test sends the request itself and reads the raw
    // bytes.
    TestPeer peer(harness.address(), {});
    ASSERT_TRUE(peer.ok());
    peer.Send(protocol::MediaTypesRequestDatagram);
    net::SocketAddress from;
    std::optional<std::vector<uint8_t>> reply = net::testing::Receive(peer.socket(), &from);
    ASSERT_TRUE(reply);
    EXPECT_EQ(from, harness.address()) << "the reply comes from the channel's own socket";

    const size_t videoFormat = test.video ? test.video->cbFormat : 0;
    const size_t audioFormat = test.audio ? test.audio->cbFormat : 0;
    // For the large case: 144 + 1000 + 0 = 1144 bytes, with the audio record at 72 + 1000 = 1072.
    EXPECT_EQ(reply->size(), 144 + videoFormat + audioFormat);
    const size_t audioAt = ExpectRecordAt(*reply, 0, test.video);
    EXPECT_EQ(audioAt, 72 + videoFormat);
    EXPECT_EQ(ExpectRecordAt(*reply, audioAt, test.audio), reply->size());

    // A client's parser finds what the channel was given.
    AM_MEDIA_TYPE video;
    AM_MEDIA_TYPE audio;
    // Round trip through the client's parser. A missing stream comes back with the zero GUID.
    ASSERT_EQ(protocol::ParseMediaTypesReply(*reply, &video, &audio), S_OK);
    EXPECT_EQ(video.majortype, test.video ? test.video->majortype : GUID{});
    EXPECT_EQ(audio.majortype, test.audio ? test.audio->majortype : GUID{});
    // The parser fills both types, so both are freed.
    FreeMediaType(video);
    FreeMediaType(audio);
  }
}

// One peer joins while the other only asks for the media types, over three rounds, and both must
// be answered each time.
TEST(BroadcastChannelTest, AnswersEveryMediaTypesRequestJoinedOrNot) {
  ChannelHarness harness(2, 2);
  ASSERT_TRUE(harness.started());
  TestPeer member(harness.address(), harness.expectedReply());
  TestPeer stranger(harness.address(), harness.expectedReply());
  ASSERT_TRUE(member.ok());
  ASSERT_TRUE(stranger.ok());
  member.Join();
  for (int round = 0; round < 3; ++round) {
    std::optional<std::vector<std::vector<uint8_t>>> got = member.Sync();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
    got = stranger.Sync();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
  }
  // Asking for the media types does not join.
  harness.StopThread();
  const std::vector<testing::TableMember> members = harness.Members();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].client, member.address());
}

// OpenBroadcastChannel reads the grabbers' connected types and stores its result in the pair.
enum class PairField { kUntouched, kNull, kStartedChannel };

// One row of the open table: what each fake grabber reports as connected, the route sizes, and
// what the pair's field must hold afterward.
struct OpenCase {
  std::string name;
  const AM_MEDIA_TYPE* videoConnected;  // null: the grabber is not connected
  const AM_MEDIA_TYPE* audioConnected;
  int clientsPerRoute;
  int routeCount;
  PairField field;
};

TEST(BroadcastChannelTest, OpenStoresAStartedChannelOrNullOrNothing) {
  // An audio major type on the video grabber is not usable, and the audio grabber has nothing, so
  // no channel is made.
  static const OwnedMediaType audioOnVideoGrabber(MEDIATYPE_Audio, 18, 1);
  const AM_MEDIA_TYPE* video = DefaultVideoType();
  const AM_MEDIA_TYPE* audio = DefaultAudioType();
  const OpenCase cases[] = {
      {"BothConnected", video, audio, 4, 2, PairField::kStartedChannel},
      {"VideoOnly", video, nullptr, 4, 2, PairField::kStartedChannel},
      {"AudioOnly", nullptr, audio, 4, 2, PairField::kStartedChannel},
      {"NothingConnected", nullptr, nullptr, 4, 2, PairField::kUntouched},
      {"NoAcceptableType", &audioOnVideoGrabber.type, nullptr, 4, 2, PairField::kUntouched},
      {"ChannelFailsToStart", video, audio, 4, 0, PairField::kNull},
  };
  // A non-null value that is never dereferenced. It shows whether Open wrote the field at all.
  BroadcastChannel* const sentinel = reinterpret_cast<BroadcastChannel*>(uintptr_t{0x10});
  for (const OpenCase& test : cases) {
    SCOPED_TRACE(test.name);
    ComPtr<FakeSampleGrabber> videoGrabber = FakeSampleGrabber::Create();
    ComPtr<FakeSampleGrabber> audioGrabber = FakeSampleGrabber::Create();
    ASSERT_TRUE(videoGrabber && audioGrabber);
    // A null type leaves the grabber unconnected, so ConnectedType yields the all-zero type.
    ASSERT_EQ(videoGrabber->SetConnectedMediaType(test.videoConnected), S_OK);
    ASSERT_EQ(audioGrabber->SetConnectedMediaType(test.audioConnected), S_OK);
    GrabberPair pair;
    pair.videoGrabberControl = videoGrabber.Get();
    pair.audioGrabberControl = audioGrabber.Get();
    pair.channel = sentinel;

    // Port 0 lets the socket layer pick a free port, which the test reads back from the socket.
    OpenBroadcastChannel(&pair, "127.0.0.1", 0, test.clientsPerRoute, test.routeCount);
    switch (test.field) {
      case PairField::kUntouched:
        EXPECT_EQ(pair.channel, sentinel);
        break;
      case PairField::kNull:
        EXPECT_EQ(pair.channel, nullptr);
        break;
      case PairField::kStartedChannel: {
        ASSERT_NE(pair.channel, sentinel);
        ASSERT_NE(pair.channel, nullptr);
        BroadcastChannel& channel = *pair.channel;
        EXPECT_TRUE(IsStarted(channel));
        EXPECT_EQ(channel.clientsPerRoute, test.clientsPerRoute);
        EXPECT_EQ(channel.routeCount, test.routeCount);
        // The channel answers with the connected types; a grabber that is not connected
        // gives a stream of zeros.
        std::optional<net::SocketAddress> address = channel.socket->LocalAddress();
        ASSERT_TRUE(address);
        EXPECT_EQ(address->address, net::InetAddr("127.0.0.1"));
        // The expected reply is rebuilt from the connected types, with a zero type standing for a
        // grabber that is not connected.
        AM_MEDIA_TYPE none = {};
        std::vector<uint8_t> reply(protocol::DatagramMax);
        reply.resize(protocol::BuildMediaTypesReply(
            test.videoConnected ? *test.videoConnected : none,
            test.audioConnected ? *test.audioConnected : none, reply));
        TestPeer peer(*address, reply);
        ASSERT_TRUE(peer.ok());
        EXPECT_TRUE(peer.Sync());
        // The pair owns the stored channel, so the test frees it here.
        DestroyBroadcastChannel(pair.channel);
        break;
      }
    }
    // Cleared so the pair never holds the sentinel or the destroyed channel once the row ends.
    pair.channel = nullptr;
  }
}

}  // namespace
}  // namespace velmora::server
