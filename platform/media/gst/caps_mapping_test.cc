/*
 * Tests the caps mapping in both directions with gtest. Each caps in a table of carried forms is
 * mapped to a media type, checked field by field, rebuilt into caps, mapped again to prove the
 * format block is stable, and sent through a MediaTypesReply to show the wire changes nothing.
 * Further tests feed caps outside the carried forms, an over-long format block, types damaged one
 * field at a time and unusual frame durations, checking that each is refused or comes back as the
 * nearest rate. ScopedType frees each produced type, so a failed assertion leaves no task memory
 * behind.
 */
#include "platform/media/gst/caps_mapping.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/media/gst/testing/gst_handles.h"
#include "platform/media/media_guids.h"
#include "platform/media/video_info_header.h"
#include "platform/media/wave_format.h"
#include "protocol/media_types_reply.h"
#include "protocol/wire_format.h"

namespace velmora {
namespace {

using testing::CapsPtr;
using testing::CapsText;
using testing::ParseCaps;

// Registered during static initialization so gtest sets the environment up before any test runs;
// the mapping may only be called once gst_init has run.
const auto* const kGstEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::GstEnvironment);

// Checks the header's sizing claim at compile time: a reply holding two records and two blocks of
// the largest size fits one datagram.
static_assert(2 * protocol::MediaTypeRecordSize + 2 * MaxFormatBlockSize <= protocol::DatagramMax);

// Owns a media type for the length of a test.
struct ScopedType {
  AM_MEDIA_TYPE type = {};
  // Frees the block even when an ASSERT returns early from the test body.
  ~ScopedType() { FreeMediaType(type); }
};

// Copies the header out, as WaveFormat does below, because pbFormat has no alignment promise.
VIDEOINFOHEADER VideoHeader(const AM_MEDIA_TYPE& type) {
  VIDEOINFOHEADER header;
  std::memcpy(&header, type.pbFormat, sizeof(header));
  return header;
}

WAVEFORMATEX WaveFormat(const AM_MEDIA_TYPE& type) {
  WAVEFORMATEX format;
  std::memcpy(&format, type.pbFormat, sizeof(format));
  return format;
}

// A caps the mapping carries, and what the type made from it must say.
struct CarriedCase {
  const char* caps;
  GUID subtype;
  // Video width or audio sample rate, so one table holds cases of both majors.
  LONG width_or_rate;
  LONG height_or_channels;  // biHeight as written (negative for top-down RGB)
  REFERENCE_TIME time_per_frame;
  // lSampleSize, which must also appear as biSizeImage for video and nBlockAlign for raw audio; 0
  // for compressed forms, which also means bFixedSizeSamples is 0.
  ULONG sample_size;
  size_t extra_size;  // bytes after the VIDEOINFOHEADER or WAVEFORMATEX
};

constexpr GUID Fourcc(char a, char b, char c, char d) {
  return MediaSubtypeFromFourcc(MakeFourcc(a, b, c, d));
}

// Sizes follow from the formats: I420 320x240 is 320*240*3/2 = 115200, YUY2 takes 2 bytes a pixel
// (153600), BGRx 4 (307200), and PCM block align is channels * bytes per sample, 6 * 2 = 12.
// Durations truncate 10,000,000 / rate, so 24/1 gives 416666 and 0/1 gives 0. Header packets add 2
// bytes each, so three 7-byte Theora packets give 27.
const CarriedCase kCarriedCases[] = {
    {"video/x-h264, stream-format=(string)byte-stream, alignment=(string)au, "
     "profile=(string)baseline, width=(int)320, height=(int)240, framerate=(fraction)30/1, "
     "pixel-aspect-ratio=(fraction)1/1",
     Fourcc('H', '2', '6', '4'), 320, 240, 333333, 0, 0},
    {"video/mpeg, mpegversion=(int)4, systemstream=(boolean)false, width=(int)352, "
     "height=(int)288, framerate=(fraction)25/1, codec_data=(buffer)000001b001000001b58913",
     Fourcc('M', 'P', '4', 'V'), 352, 288, 400000, 0, 11},
    {"video/mpeg, mpegversion=(int)4, systemstream=(boolean)false, width=(int)352, "
     "height=(int)288, framerate=(fraction)25/1",
     Fourcc('M', 'P', '4', 'V'), 352, 288, 400000, 0, 0},
    {"video/x-vp8, width=(int)640, height=(int)360, framerate=(fraction)30000/1001",
     Fourcc('V', 'P', '8', '0'), 640, 360, 333666, 0, 0},
    {"video/x-theora, width=(int)320, height=(int)240, framerate=(fraction)24/1, "
     "streamheader=(buffer)< 807468656f7261, 817468656f7261, 827468656f7261 >",
     MediaSubtypeFromFourcc(FourccTheora), 320, 240, 416666, 0, 27},
    {"image/jpeg, width=(int)640, height=(int)480, framerate=(fraction)15/1",
     Fourcc('M', 'J', 'P', 'G'), 640, 480, 666666, 0, 0},
    {"video/x-h264, stream-format=(string)byte-stream, alignment=(string)au, width=(int)64, "
     "height=(int)48, framerate=(fraction)0/1",
     Fourcc('H', '2', '6', '4'), 64, 48, 0, 0, 0},
    {"video/x-raw, format=(string)I420, width=(int)320, height=(int)240, "
     "framerate=(fraction)30/1, interlace-mode=(string)progressive",
     Fourcc('I', '4', '2', '0'), 320, 240, 333333, 115200, 0},
    {"video/x-raw, format=(string)YUY2, width=(int)320, height=(int)240, framerate=(fraction)30/1",
     Fourcc('Y', 'U', 'Y', '2'), 320, 240, 333333, 153600, 0},
    {"video/x-raw, format=(string)BGRx, width=(int)320, height=(int)240, framerate=(fraction)30/1",
     MEDIASUBTYPE_RGB32, 320, -240, 333333, 307200, 0},
    // 322 pixels of 3 bytes: rows padded to 968 bytes both in GStreamer and in a DIB.
    {"video/x-raw, format=(string)BGR, width=(int)322, height=(int)240, framerate=(fraction)30/1",
     MEDIASUBTYPE_RGB24, 322, -240, 333333, 968 * 240, 0},
    {"audio/mpeg, mpegversion=(int)4, stream-format=(string)raw, rate=(int)44100, "
     "channels=(int)2, codec_data=(buffer)1210",
     MediaSubtypeFromWaveFormatTag(0x00FF), 44100, 2, 0, 0, 2},
    {"audio/mpeg, mpegversion=(int)1, mpegaudioversion=(int)1, layer=(int)3, rate=(int)44100, "
     "channels=(int)2, parsed=(boolean)true",
     MediaSubtypeFromWaveFormatTag(0x0055), 44100, 2, 0, 0, 0},
    {"audio/mpeg, mpegversion=(int)1, mpegaudioversion=(int)2, layer=(int)3, rate=(int)22050, "
     "channels=(int)1",
     MediaSubtypeFromWaveFormatTag(0x0055), 22050, 1, 0, 0, 0},
    {"audio/x-vorbis, rate=(int)44100, channels=(int)1, "
     "streamheader=(buffer)< 01766f72626973, 03766f72626973, 05766f7262697300 >",
     MediaSubtypeFromWaveFormatTag(WaveFormatVorbis), 44100, 1, 0, 0, 3 * 2 + 7 + 7 + 8},
    {"audio/x-opus, rate=(int)48000, channels=(int)2, channel-mapping-family=(int)0, "
     "stream-count=(int)1, coupled-count=(int)1, "
     "streamheader=(buffer)< 4f707573486561640102380180bb0000000000, "
     "4f707573546167730000000000000000 >",
     MediaSubtypeFromWaveFormatTag(WaveFormatOpus), 48000, 2, 0, 0, 2 + 19 + 2 + 16},
    {"audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, "
     "channels=(int)2",
     MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_PCM), 48000, 2, 0, 4, 0},
    {"audio/x-raw, format=(string)U8, layout=(string)interleaved, rate=(int)8000, "
     "channels=(int)1",
     MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_PCM), 8000, 1, 0, 1, 0},
    {"audio/x-raw, format=(string)S24LE, layout=(string)interleaved, rate=(int)96000, "
     "channels=(int)2",
     MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_PCM), 96000, 2, 0, 6, 0},
    {"audio/x-raw, format=(string)F32LE, layout=(string)interleaved, rate=(int)44100, "
     "channels=(int)1",
     MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_IEEE_FLOAT), 44100, 1, 0, 4, 0},
    {"audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, "
     "channels=(int)6, channel-mask=(bitmask)0x3f",
     MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_PCM), 48000, 6, 0, 12, 0},
};

// Sends `type` through a MediaTypesReply in its stream's slot and reads it back.
void ThroughWire(const AM_MEDIA_TYPE& type, AM_MEDIA_TYPE* received) {
  // The other slot gets an empty type, which adds no format block, so the reply is two records
  // plus this type's block.
  const AM_MEDIA_TYPE none = {};
  const bool video = type.majortype == MEDIATYPE_Video;
  std::vector<uint8_t> datagram(protocol::DatagramMax);
  const size_t length =
      protocol::BuildMediaTypesReply(video ? type : none, video ? none : type, datagram);
  ASSERT_EQ(length, 2 * protocol::MediaTypeRecordSize + type.cbFormat);
  AM_MEDIA_TYPE other = {};
  // The parser fills both slots; the empty one is freed here and only this type's slot is handed
  // back.
  ASSERT_EQ(protocol::ParseMediaTypesReply(std::span(datagram.data(), length),
                                           video ? received : &other, video ? &other : received),
            S_OK);
  FreeMediaType(other);
}

TEST(CapsMappingTest, CarriedTypesSurviveCapsToTypeToWireToCaps) {
  for (const CarriedCase& test : kCarriedCases) {
    SCOPED_TRACE(test.caps);
    const CapsPtr original = ParseCaps(test.caps);
    ASSERT_NE(original, nullptr);
    ScopedType mapped;
    ASSERT_EQ(MediaTypeFromCaps(original.get(), &mapped.type), S_OK);
    EXPECT_EQ(mapped.type.subtype, test.subtype);
    EXPECT_EQ(mapped.type.pUnk, nullptr);
    EXPECT_EQ(mapped.type.lSampleSize, test.sample_size);
    // Only raw forms have a sample size, so a nonzero expected size must coincide with fixed-size
    // samples.
    EXPECT_EQ(mapped.type.bFixedSizeSamples, test.sample_size != 0 ? 1 : 0);
    uint32_t code = 0;
    if (mapped.type.majortype == MEDIATYPE_Video) {
      ASSERT_EQ(mapped.type.formattype, FORMAT_VideoInfo);
      ASSERT_EQ(mapped.type.cbFormat, sizeof(VIDEOINFOHEADER) + test.extra_size);
      const VIDEOINFOHEADER header = VideoHeader(mapped.type);
      EXPECT_EQ(header.bmiHeader.biWidth, test.width_or_rate);
      EXPECT_EQ(header.bmiHeader.biHeight, test.height_or_channels);
      EXPECT_EQ(header.AvgTimePerFrame, test.time_per_frame);
      EXPECT_EQ(header.bmiHeader.biSizeImage, test.sample_size);
      // biCompression is checked only for subtypes that yield a code; the RGB forms write BI_RGB.
      if (MediaSubtypeCode(test.subtype, &code)) {
        EXPECT_EQ(header.bmiHeader.biCompression, code);
      }
    } else {
      ASSERT_EQ(mapped.type.majortype, MEDIATYPE_Audio);
      ASSERT_EQ(mapped.type.formattype, FORMAT_WaveFormatEx);
      ASSERT_EQ(mapped.type.cbFormat, sizeof(WAVEFORMATEX) + test.extra_size);
      const WAVEFORMATEX format = WaveFormat(mapped.type);
      ASSERT_TRUE(MediaSubtypeCode(test.subtype, &code));
      EXPECT_EQ(format.wFormatTag, code);
      EXPECT_EQ(format.nSamplesPerSec, static_cast<DWORD>(test.width_or_rate));
      EXPECT_EQ(format.nChannels, test.height_or_channels);
      EXPECT_EQ(format.cbSize, test.extra_size);
      if (test.sample_size != 0) {
        EXPECT_EQ(format.nBlockAlign, test.sample_size);
        // Raw audio's byte rate must be rate * block align, 48000 * 4 = 192000 for stereo S16LE.
        EXPECT_EQ(format.nAvgBytesPerSec, format.nSamplesPerSec * format.nBlockAlign);
      }
    }

    const CapsPtr rebuilt(CapsFromMediaType(mapped.type));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(gst_caps_is_fixed(rebuilt.get())) << CapsText(rebuilt.get());
    // Subset rather than equality: rebuilt caps lack fields a format block cannot hold (profile,
    // pixel-aspect-ratio, interlace-mode), so the original is the narrower caps.
    EXPECT_TRUE(gst_caps_is_subset(original.get(), rebuilt.get())) << CapsText(rebuilt.get());

    // The rebuilt caps map to the very same type: nothing drifts on a second pass.
    ScopedType again;
    ASSERT_EQ(MediaTypeFromCaps(rebuilt.get(), &again.type), S_OK);
    ASSERT_EQ(again.type.cbFormat, mapped.type.cbFormat);
    // Byte equality proves no value drifts through truncation, for instance AvgTimePerFrame 333666
    // must map to a framerate that maps back to 333666.
    EXPECT_EQ(std::memcmp(again.type.pbFormat, mapped.type.pbFormat, mapped.type.cbFormat), 0);

    ScopedType received;
    ThroughWire(mapped.type, &received.type);
    const CapsPtr from_wire(CapsFromMediaType(received.type));
    ASSERT_NE(from_wire, nullptr);
    // Caps from the received type must equal those from the sent one, so the wire must keep the
    // format block intact.
    EXPECT_TRUE(gst_caps_is_equal(from_wire.get(), rebuilt.get())) << CapsText(from_wire.get());
  }
}

TEST(CapsMappingTest, CapsOutsideTheCarriedFormsAreRefused) {
  // Each entry fails for one reason: a form not in the table, a form field with another value
  // (avc, nal, adts, big-endian, non-interleaved), a missing or non-buffer codec field, a missing
  // or zero size or rate, unfixed or several-structure caps, a non-default channel mask, or memory
  // features other than system memory.
  const char* const kRefused[] = {
      "video/x-unknown, width=(int)320, height=(int)240",
      "video/x-h264, stream-format=(string)avc, alignment=(string)au, width=(int)320, "
      "height=(int)240, codec_data=(buffer)0142c01effe1",
      "video/x-h264, stream-format=(string)byte-stream, alignment=(string)nal, width=(int)320, "
      "height=(int)240",
      "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au",
      "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au, width=(int)0, "
      "height=(int)240",
      "video/x-raw, format=(string)I420, width=(int)[ 1, 100 ], height=(int)10",
      "video/x-raw, format=(string)NV12, width=(int)320, height=(int)240",
      "video/x-raw(memory:GLMemory), format=(string)BGRx, width=(int)320, height=(int)240",
      "video/x-theora, width=(int)320, height=(int)240",
      "audio/mpeg, mpegversion=(int)4, stream-format=(string)adts, rate=(int)44100, "
      "channels=(int)2",
      "audio/mpeg, mpegversion=(int)4, stream-format=(string)raw, rate=(int)44100, "
      "channels=(int)2",
      "audio/x-vorbis, rate=(int)44100, channels=(int)2",
      "audio/x-vorbis, rate=(int)44100, channels=(int)2, streamheader=(string)nothing",
      "audio/x-raw, format=(string)S16LE, layout=(string)non-interleaved, rate=(int)48000, "
      "channels=(int)2",
      "audio/x-raw, format=(string)S16BE, layout=(string)interleaved, rate=(int)48000, "
      "channels=(int)2",
      "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, "
      "channels=(int)6, channel-mask=(bitmask)0x60f",
      "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, channels=(int)2",
      "audio/mpeg, mpegversion=(int)1, layer=(int)3, rate=(int)44100, channels=(int)2; "
      "audio/mpeg, mpegversion=(int)1, layer=(int)3, rate=(int)48000, channels=(int)2",
      "ANY",
      "EMPTY",
  };
  for (const char* text : kRefused) {
    SCOPED_TRACE(text);
    const CapsPtr caps = ParseCaps(text);
    ASSERT_NE(caps, nullptr);
    AM_MEDIA_TYPE type;
    // Filled with 0xAB first, so the test sees that a refusal itself zeroes cbFormat and pbFormat.
    std::memset(&type, 0xAB, sizeof(type));
    EXPECT_EQ(MediaTypeFromCaps(caps.get(), &type), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(type.cbFormat, 0u);
    EXPECT_EQ(type.pbFormat, nullptr);
  }
  AM_MEDIA_TYPE type = {};
  // Null caps and a null type both give E_POINTER; the VP8 caps have the fields a VP8 type needs.
  EXPECT_EQ(MediaTypeFromCaps(nullptr, &type), E_POINTER);
  const CapsPtr caps = ParseCaps("video/x-vp8, width=(int)2, height=(int)2");
  EXPECT_EQ(MediaTypeFromCaps(caps.get(), nullptr), E_POINTER);
}

TEST(CapsMappingTest, FormatBlockLongerThanTheLimitIsRefused) {
  // Header packets that together just exceed what one format block may hold.
  const std::vector<guint8> packet(MaxFormatBlockSize - sizeof(WAVEFORMATEX) - 2 + 1, 0x55);
  const CapsPtr caps = ParseCaps("audio/x-vorbis, rate=(int)44100, channels=(int)2");
  // Builds the streamheader array directly on the parsed caps; the take calls pass ownership
  // along, so no GValue is unset.
  GValue array = G_VALUE_INIT;
  g_value_init(&array, GST_TYPE_ARRAY);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GST_TYPE_BUFFER);
  gst_value_take_buffer(&value, gst_buffer_new_memdup(packet.data(), packet.size()));
  gst_value_array_append_and_take_value(&array, &value);
  gst_structure_take_value(gst_caps_get_structure(caps.get(), 0), "streamheader", &array);
  AM_MEDIA_TYPE type = {};
  EXPECT_EQ(MediaTypeFromCaps(caps.get(), &type), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(type.pbFormat, nullptr);
}

// A carried type damaged in one way, as a type received from the network might be.
struct DamageCase {
  const char* name;
  const char* caps;
  // Mutates a type that mapped cleanly, so only the damaged part is wrong when CapsFromMediaType
  // sees it.
  std::function<void(AM_MEDIA_TYPE&)> damage;
};

// Reads the header, applies `change` and writes it back through memcpy, since the block has no
// alignment promise.
template <typename Header>
void Patch(AM_MEDIA_TYPE& type, const std::function<void(Header&)>& change) {
  Header header;
  std::memcpy(&header, type.pbFormat, sizeof(header));
  change(header);
  std::memcpy(type.pbFormat, &header, sizeof(header));
}

// Replaces the bytes after the header with `extra` (keeping cbSize as it was).
void ReplaceExtra(AM_MEDIA_TYPE& type, size_t header_size, const std::vector<BYTE>& extra) {
  // Allocated with CoTaskMemAlloc so ScopedType's FreeMediaType can release it; cbFormat follows
  // the new length while cbSize keeps its old value.
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(header_size + extra.size()));
  std::memcpy(block, type.pbFormat, header_size);
  std::copy(extra.begin(), extra.end(), block + header_size);
  CoTaskMemFree(type.pbFormat);
  type.pbFormat = block;
  type.cbFormat = static_cast<ULONG>(header_size + extra.size());
}

// Caps that map cleanly, used as starting points for damage: both header kinds plus forms with
// codec_data, header packets, a rate-derived MP3 version and raw PCM.
constexpr const char* kH264 =
    "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au, width=(int)320, "
    "height=(int)240, framerate=(fraction)30/1";
constexpr const char* kRgb32 =
    "video/x-raw, format=(string)BGRx, width=(int)320, height=(int)240, framerate=(fraction)30/1";
constexpr const char* kAac =
    "audio/mpeg, mpegversion=(int)4, stream-format=(string)raw, rate=(int)44100, "
    "channels=(int)2, codec_data=(buffer)1210";
constexpr const char* kMp3 =
    "audio/mpeg, mpegversion=(int)1, layer=(int)3, rate=(int)44100, channels=(int)2";
constexpr const char* kVorbis =
    "audio/x-vorbis, rate=(int)44100, channels=(int)1, "
    "streamheader=(buffer)< 01766f72626973, 03766f72626973, 05766f7262697300 >";
constexpr const char* kPcm =
    "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, "
    "channels=(int)2";

TEST(CapsMappingTest, DamagedTypesAreRefused) {
  using Video = std::function<void(VIDEOINFOHEADER&)>;
  using Wave = std::function<void(WAVEFORMATEX&)>;
  // Names give the damage: MostNegativeHeight exercises the clamp that avoids negating INT32_MIN,
  // BottomUpRgb a positive RGB biHeight that caps cannot express, TwelveBitPcm a depth with no raw
  // entry, and Mp3AtNoMpegRate a rate MpegAudioVersion rejects.
  const DamageCase kCases[] = {
      {"AudioMajorOnVideo", kH264, [](AM_MEDIA_TYPE& t) { t.majortype = MEDIATYPE_Audio; }},
      {"WrongFormatType", kH264, [](AM_MEDIA_TYPE& t) { t.formattype = FORMAT_WaveFormatEx; }},
      {"UnknownSubtype", kH264,
       [](AM_MEDIA_TYPE& t) {
         t.subtype = MediaSubtypeFromFourcc(MakeFourcc('X', 'Y', 'Z', 'W'));
       }},
      {"ShortVideoHeader", kH264, [](AM_MEDIA_TYPE& t) { t.cbFormat = 87; }},
      {"NullFormat", kH264,
       [](AM_MEDIA_TYPE& t) { CoTaskMemFree(t.pbFormat), t.pbFormat = nullptr; }},
      {"ZeroWidth", kH264,
       [](AM_MEDIA_TYPE& t) {
         Patch<VIDEOINFOHEADER>(t, Video([](auto& h) { h.bmiHeader.biWidth = 0; }));
       }},
      {"HugeHeight", kH264,
       [](AM_MEDIA_TYPE& t) {
         Patch<VIDEOINFOHEADER>(t, Video([](auto& h) { h.bmiHeader.biHeight = 1 << 30; }));
       }},
      {"MostNegativeHeight", kRgb32,
       [](AM_MEDIA_TYPE& t) {
         Patch<VIDEOINFOHEADER>(t, Video([](auto& h) { h.bmiHeader.biHeight = INT32_MIN; }));
       }},
      {"BottomUpRgb", kRgb32,
       [](AM_MEDIA_TYPE& t) {
         Patch<VIDEOINFOHEADER>(t, Video([](auto& h) { h.bmiHeader.biHeight = 240; }));
       }},
      {"OverLongBlock", kH264,
       [](AM_MEDIA_TYPE& t) {
         // A zeroed extra one byte too long, so cbFormat exceeds MaxFormatBlockSize and
         // CapsFromMediaType refuses the type before reading it.
         ReplaceExtra(t, sizeof(VIDEOINFOHEADER),
                      std::vector<BYTE>(MaxFormatBlockSize - sizeof(VIDEOINFOHEADER) + 1));
       }},
      {"AacWithoutConfig", kAac,
       [](AM_MEDIA_TYPE& t) { Patch<WAVEFORMATEX>(t, Wave([](auto& f) { f.cbSize = 0; })); }},
      {"CbSizePastBlock", kAac,
       [](AM_MEDIA_TYPE& t) { Patch<WAVEFORMATEX>(t, Wave([](auto& f) { f.cbSize = 3; })); }},
      {"TagDiffersFromSubtype", kAac,
       [](AM_MEDIA_TYPE& t) {
         Patch<WAVEFORMATEX>(t, Wave([](auto& f) { f.wFormatTag = 0x55; }));
       }},
      {"NoChannels", kPcm,
       [](AM_MEDIA_TYPE& t) { Patch<WAVEFORMATEX>(t, Wave([](auto& f) { f.nChannels = 0; })); }},
      {"ZeroRate", kPcm,
       [](AM_MEDIA_TYPE& t) {
         Patch<WAVEFORMATEX>(t, Wave([](auto& f) { f.nSamplesPerSec = 0; }));
       }},
      {"TwelveBitPcm", kPcm,
       [](AM_MEDIA_TYPE& t) {
         Patch<WAVEFORMATEX>(t, Wave([](auto& f) { f.wBitsPerSample = 12; }));
       }},
      {"Mp3AtNoMpegRate", kMp3,
       [](AM_MEDIA_TYPE& t) {
         Patch<WAVEFORMATEX>(t, Wave([](auto& f) { f.nSamplesPerSec = 44000; }));
       }},
      {"HeaderLengthPastEnd", kVorbis,
       [](AM_MEDIA_TYPE& t) {
         ReplaceExtra(t, sizeof(WAVEFORMATEX), {0x09, 0x00, 0x01, 0x76});
       }},
      {"OddHeaderLengthByte", kVorbis,
       [](AM_MEDIA_TYPE& t) {
         ReplaceExtra(t, sizeof(WAVEFORMATEX), {0x01, 0x00, 0x01, 0x07});
       }},
      {"EmptyHeaderPacket", kVorbis,
       [](AM_MEDIA_TYPE& t) {
         ReplaceExtra(t, sizeof(WAVEFORMATEX), {0x00, 0x00});
       }},
      {"NoHeaderPackets", kVorbis,
       [](AM_MEDIA_TYPE& t) { Patch<WAVEFORMATEX>(t, Wave([](auto& f) { f.cbSize = 0; })); }},
  };
  for (const DamageCase& test : kCases) {
    SCOPED_TRACE(test.name);
    const CapsPtr caps = ParseCaps(test.caps);
    ScopedType type;
    ASSERT_EQ(MediaTypeFromCaps(caps.get(), &type.type), S_OK);
    // The undamaged type is mapped back first, so a null result after damage is due to the damage.
    const CapsPtr undamaged(CapsFromMediaType(type.type));
    ASSERT_NE(undamaged, nullptr);
    test.damage(type.type);
    const CapsPtr damaged(CapsFromMediaType(type.type));
    EXPECT_EQ(damaged, nullptr) << CapsText(damaged.get());
  }
}

TEST(CapsMappingTest, UnusualFrameDurationsGiveTheNearestRate) {
  const struct {
    REFERENCE_TIME time_per_frame;
    gint num;
    gint den;
  } kCases[] = {
      {333667, 30000, 1001}, {333333, 30, 1},  {400000, 25, 1}, {0, 0, 1}, {-5, 0, 1},
      {LLONG_MAX, 0, 1},     {1000000, 10, 1},
  };
  const CapsPtr caps = ParseCaps(kH264);
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.time_per_frame);
    ScopedType type;
    // A fresh type each pass, because Patch writes the duration into the block in place.
    ASSERT_EQ(MediaTypeFromCaps(caps.get(), &type.type), S_OK);
    Patch<VIDEOINFOHEADER>(type.type, std::function<void(VIDEOINFOHEADER&)>([&](auto& h) {
                             h.AvgTimePerFrame = test.time_per_frame;
                           }));
    const CapsPtr rebuilt(CapsFromMediaType(type.type));
    ASSERT_NE(rebuilt, nullptr);
    gint num = -1;
    gint den = -1;
    ASSERT_TRUE(gst_structure_get_fraction(gst_caps_get_structure(rebuilt.get(), 0), "framerate",
                                           &num, &den));
    // Cross-multiplied so equal fractions written differently compare equal, such as 0/1 against
    // any 0/n.
    EXPECT_EQ(num * static_cast<int64_t>(test.den), test.num * static_cast<int64_t>(den))
        << num << "/" << den;
  }
}

}  // namespace
}  // namespace velmora
