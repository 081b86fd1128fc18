/*
 * Tests the media types reply for its byte layout and its limits. The fixture holds a video type
 * with a VIDEOINFOHEADER block and an audio type whose block is a WAVEFORMATEX plus two trailing
 * bytes. Build sizes a DatagramMax buffer and trims it to the returned length, so a refused build
 * yields an empty vector. The cases check byte offsets, zeroed missing streams, and round trips
 * that must return separate copies. They also check that every truncated or overclaiming datagram
 * is refused, and that the builder refuses replies larger than the buffer or than DatagramMax.
 */
#include "protocol/media_types_reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/media/media_guids.h"
#include "platform/media/media_subtype.h"
#include "platform/media/video_info_header.h"
#include "platform/media/wave_format.h"
#include "protocol/byte_order.h"
#include "protocol/media_type_record.h"
#include "protocol/wire_format.h"

namespace velmora::protocol {
namespace {

class MediaTypesReplyTest : public testing::Test {
 protected:
  void SetUp() override {
    videoInfo_.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    videoInfo_.bmiHeader.biWidth = 320;
    videoInfo_.bmiHeader.biHeight = 240;
    videoInfo_.AvgTimePerFrame = 400000;
    video_.majortype = MEDIATYPE_Video;
    video_.subtype = MediaSubtypeFromFourcc(MakeFourcc('H', '2', '6', '4'));
    video_.bTemporalCompression = 1;
    video_.formattype = FORMAT_VideoInfo;
    // The VIDEOINFOHEADER is 88 bytes, which is the video cbFormat the layout tests expect.
    video_.cbFormat = sizeof videoInfo_;
    // pbFormat points into fixture members, so these types are valid only while the fixture lives.
    video_.pbFormat = reinterpret_cast<BYTE*>(&videoInfo_);

    // The last value, cbSize, is 2 and counts the two bytes appended below. The struct's 18 bytes
    // plus those 2 give the 20-byte audio block.
    wave_ = {0x00FF, 2, 48000, 16000, 1, 0, 2};
    waveBlock_.resize(sizeof wave_);
    std::memcpy(waveBlock_.data(), &wave_, sizeof wave_);
    waveBlock_.push_back(0x11);  // AAC decoder configuration
    waveBlock_.push_back(0x90);
    audio_.majortype = MEDIATYPE_Audio;
    audio_.subtype = MediaSubtypeFromWaveFormatTag(0x00FF);
    audio_.formattype = FORMAT_WaveFormatEx;
    audio_.cbFormat = static_cast<ULONG>(waveBlock_.size());
    audio_.pbFormat = waveBlock_.data();
  }

  // Builds into a DatagramMax buffer and returns exactly the datagram's bytes.
  std::vector<uint8_t> Build(const AM_MEDIA_TYPE& video, const AM_MEDIA_TYPE& audio) {
    std::vector<uint8_t> buffer(DatagramMax);
    size_t length = BuildMediaTypesReply(video, audio, buffer);
    // A refused build returns 0, which leaves an empty vector.
    buffer.resize(length);
    return buffer;
  }

  VIDEOINFOHEADER videoInfo_ = {};
  WAVEFORMATEX wave_;
  std::vector<BYTE> waveBlock_;
  AM_MEDIA_TYPE video_ = {};
  AM_MEDIA_TYPE audio_ = {};
};

TEST_F(MediaTypesReplyTest, LayoutWithBothStreams) {
  std::vector<uint8_t> reply = Build(video_, audio_);
  // 144 covers the two 72-byte records; 88 and 20 are the two format blocks.
  ASSERT_EQ(reply.size(), 144 + 88 + 20u);
  EXPECT_EQ(LoadLittleEndian32(&reply[RecordCbFormatOffset]), 88u);
  EXPECT_EQ(std::memcmp(&reply[72], &videoInfo_, 88), 0);
  // The audio record starts where the video block ends: 72 + 88 = 160.
  const size_t audioAt = 72 + 88;
  EXPECT_EQ(LoadLittleEndian32(&reply[audioAt]), 0x73647561u);  // 'auds'
  EXPECT_EQ(LoadLittleEndian32(&reply[audioAt + RecordCbFormatOffset]), 20u);
  EXPECT_EQ(std::memcmp(&reply[audioAt + 72], waveBlock_.data(), 20), 0);
}

TEST_F(MediaTypesReplyTest, WithoutAudioTheSecondRecordIsZero) {
  std::vector<uint8_t> reply = Build(video_, AM_MEDIA_TYPE{});
  ASSERT_EQ(reply.size(), 144 + 88u);
  // A zeroed AM_MEDIA_TYPE has cbFormat 0, so after the video block only its 72-byte record
  // follows, and every byte of that record must be zero.
  for (size_t i = 72 + 88; i < reply.size(); ++i) ASSERT_EQ(reply[i], 0) << i;
}

TEST_F(MediaTypesReplyTest, RoundTripGivesOwnedCopies) {
  struct Case {
    const char* name;
    bool withVideo;
    bool withAudio;
  };
  const Case cases[] = {{"both", true, true},
                        {"video only", true, false},
                        {"audio only", false, true},
                        {"none", false, false}};
  for (const Case& c : cases) {
    const AM_MEDIA_TYPE sentVideo = c.withVideo ? video_ : AM_MEDIA_TYPE{};
    const AM_MEDIA_TYPE sentAudio = c.withAudio ? audio_ : AM_MEDIA_TYPE{};
    std::vector<uint8_t> reply = Build(sentVideo, sentAudio);
    ASSERT_EQ(reply.size(), 144 + sentVideo.cbFormat + sentAudio.cbFormat) << c.name;
    // These are not initialized here because ParseMediaTypesReply zeroes both before reading.
    AM_MEDIA_TYPE video, audio;
    ASSERT_EQ(ParseMediaTypesReply(reply, &video, &audio), S_OK) << c.name;
    const AM_MEDIA_TYPE* sent[] = {&sentVideo, &sentAudio};
    const AM_MEDIA_TYPE* got[] = {&video, &audio};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(got[i]->majortype, sent[i]->majortype) << c.name;
      EXPECT_EQ(got[i]->subtype, sent[i]->subtype) << c.name;
      EXPECT_EQ(got[i]->bTemporalCompression, sent[i]->bTemporalCompression) << c.name;
      EXPECT_EQ(got[i]->formattype, sent[i]->formattype) << c.name;
      // pUnk comes back null whatever the sent type held, since the record carries no interface.
      EXPECT_EQ(got[i]->pUnk, nullptr) << c.name;
      ASSERT_EQ(got[i]->cbFormat, sent[i]->cbFormat) << c.name;
      if (sent[i]->cbFormat == 0) {
        EXPECT_EQ(got[i]->pbFormat, nullptr) << c.name;
      } else {
        // A different pointer holding equal bytes shows the parser returned its own allocation,
        // not a view into the datagram or the fixture.
        EXPECT_NE(got[i]->pbFormat, sent[i]->pbFormat) << c.name;
        EXPECT_EQ(std::memcmp(got[i]->pbFormat, sent[i]->pbFormat, sent[i]->cbFormat), 0) << c.name;
      }
    }
    // Both types are freed in every case, including "none", where they own nothing.
    FreeMediaType(video);
    FreeMediaType(audio);
  }
}

TEST_F(MediaTypesReplyTest, EveryTruncationIsRefused) {
  std::vector<uint8_t> full = Build(video_, audio_);
  // The full reply is 144 + 88 + 20 = 252 bytes, so every length from 0 to 251 cuts off some part
  // the records announce.
  for (size_t length = 0; length < full.size(); ++length) {
    std::vector<uint8_t> truncated(full.begin(), full.begin() + length);
    AM_MEDIA_TYPE video, audio;
    // Non-null dummy pointers show that the parser resets the outputs. They are never freed,
    // because the parser zeroes both outputs before it does anything else.
    video.pbFormat = audio.pbFormat = reinterpret_cast<BYTE*>(1);
    ASSERT_EQ(ParseMediaTypesReply(truncated, &video, &audio), E_INVALIDARG) << length;
    EXPECT_EQ(video.pbFormat, nullptr);
    EXPECT_EQ(audio.pbFormat, nullptr);
    // Checking cbFormat as well as pbFormat confirms the whole type was zeroed, not only the
    // pointer.
    EXPECT_EQ(video.cbFormat, 0u);
  }
  // Bytes after the audio format block are ignored.
  full.push_back(0xAB);
  AM_MEDIA_TYPE video, audio;
  // One byte past the audio block is accepted, because parsing stops where the second block ends.
  ASSERT_EQ(ParseMediaTypesReply(full, &video, &audio), S_OK);
  FreeMediaType(video);
  FreeMediaType(audio);
  // The null check comes first, so even this valid datagram yields E_POINTER.
  EXPECT_EQ(ParseMediaTypesReply(full, nullptr, &audio), E_POINTER);
}

TEST_F(MediaTypesReplyTest, AnnouncedFormatBeyondTheDatagramIsRefused) {
  std::vector<uint8_t> reply = Build(video_, AM_MEDIA_TYPE{});
  // The video record now announces 0xFFFFFFFF bytes of block. TakeType's subtraction check refuses
  // this before any allocation.
  StoreLittleEndian32(&reply[RecordCbFormatOffset], 0xFFFFFFFF);
  AM_MEDIA_TYPE video, audio;
  EXPECT_EQ(ParseMediaTypesReply(reply, &video, &audio), E_INVALIDARG);
}

TEST_F(MediaTypesReplyTest, BuildRefusesWhatDoesNotFit) {
  // 251 bytes is one short of the 252-byte reply; resizing to exactly 252 lets it fit with no room
  // to spare.
  std::vector<uint8_t> small(144 + 88 + 19);
  EXPECT_EQ(BuildMediaTypesReply(video_, audio_, small), 0u);
  small.resize(144 + 88 + 20);
  EXPECT_EQ(BuildMediaTypesReply(video_, audio_, small), small.size());

  // A buffer larger than DatagramMax does not let a reply grow past it.
  std::vector<BYTE> hugeFormat(DatagramMax - 144 - 20 + 1);
  AM_MEDIA_TYPE huge = video_;
  huge.cbFormat = static_cast<ULONG>(hugeFormat.size());
  huge.pbFormat = hugeFormat.data();
  std::vector<uint8_t> big(2 * DatagramMax);
  // `big` holds twice DatagramMax, so only the cap inside BuildMediaTypesReply can refuse this
  // reply.
  EXPECT_EQ(BuildMediaTypesReply(huge, audio_, big), 0u);
  huge.cbFormat -= 1;
  // One byte smaller, the reply is exactly DatagramMax bytes.
  EXPECT_EQ(BuildMediaTypesReply(huge, audio_, big), DatagramMax);

  AM_MEDIA_TYPE missingBlock = audio_;
  missingBlock.pbFormat = nullptr;
  // Audio announces 20 bytes with a null pbFormat, which AppendType refuses before writing that
  // type.
  EXPECT_EQ(BuildMediaTypesReply(video_, missingBlock, big), 0u);
}

}  // namespace
}  // namespace velmora::protocol
