/*
 * Converts between GStreamer caps and AM_MEDIA_TYPE in both directions, using one static table of
 * carried forms both for the caps fields to match and for the subtype to emit. Caps to type:
 * FindByCaps picks the first table entry whose fields the caps structure satisfies, CollectExtra
 * gathers its codec_data or streamheader bytes, and the video or audio builder writes the fixed
 * header before those bytes are appended into one task-memory format block. Type to caps:
 * CapsFromMediaType bounds the block, FindByType finds the entry from major type, subtype and, for
 * raw audio, bit depth, then a private copy of the entry's caps gets size, rate or channel fields
 * and the codec bytes through ApplyExtra. Sizes and rates from either side are checked against the
 * kMax bounds and MaxFormatBlockSize before use, and a failure releases what was built and yields
 * null or an error code.
 */
#include "platform/media/gst/caps_mapping.h"

#include <gst/audio/audio.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/media/media_guids.h"
#include "platform/media/video_info_header.h"
#include "platform/media/wave_format.h"

namespace velmora {
namespace {

// Decides both the major type GUID that FindByType compares against and whether MediaTypeFromCaps
// builds a VIDEOINFOHEADER or a WAVEFORMATEX.
enum class Major { kVideo, kAudio };

// What follows the VIDEOINFOHEADER or WAVEFORMATEX in the format block.
enum class Extra {
  kNone,
  kCodecData,          // the caps' codec_data buffer, when the caps have one
  kRequiredCodecData,  // the same, but the stream cannot be decoded without it
  kHeaderPackets,      // the caps' streamheader buffers, length-prefixed; at least one
};

// One carried form. `caps` holds only the fields that identify the form; the sizes, rates and
// codec bytes come from the format block.
struct Mapping {
  Major major;
  GUID subtype;
  WORD bits;  // video: biBitCount; audio: wBitsPerSample, 0 for compressed audio
  bool raw;   // uncompressed: every sample has the same size and stands alone
  // When set, MediaTypeFromCaps reports bTemporalCompression as 0; the raw video forms, MJPG and
  // all audio entries set it.
  bool intra_only;
  Extra extra;
  GstStaticCaps caps;
};

constexpr GUID Fourcc(char a, char b, char c, char d) {
  return MediaSubtypeFromFourcc(MakeFourcc(a, b, c, d));
}

// Searched in order; the first entry whose fields the caps satisfy wins. Not const because
// GstStaticCaps caches its parsed caps in place.
Mapping kMappings[] = {
    {Major::kVideo, Fourcc('H', '2', '6', '4'), 24, false, false, Extra::kNone,
     GST_STATIC_CAPS("video/x-h264, stream-format=(string)byte-stream, alignment=(string)au")},
    {Major::kVideo, Fourcc('M', 'P', '4', 'V'), 24, false, false, Extra::kCodecData,
     GST_STATIC_CAPS("video/mpeg, mpegversion=(int)4, systemstream=(boolean)false")},
    {Major::kVideo, Fourcc('V', 'P', '8', '0'), 24, false, false, Extra::kNone,
     GST_STATIC_CAPS("video/x-vp8")},
    {Major::kVideo, MediaSubtypeFromFourcc(FourccTheora), 24, false, false, Extra::kHeaderPackets,
     GST_STATIC_CAPS("video/x-theora")},
    {Major::kVideo, Fourcc('M', 'J', 'P', 'G'), 24, false, true, Extra::kNone,
     GST_STATIC_CAPS("image/jpeg")},
    {Major::kVideo, Fourcc('I', '4', '2', '0'), 12, true, true, Extra::kNone,
     GST_STATIC_CAPS("video/x-raw, format=(string)I420")},
    {Major::kVideo, Fourcc('Y', 'U', 'Y', '2'), 16, true, true, Extra::kNone,
     GST_STATIC_CAPS("video/x-raw, format=(string)YUY2")},
    {Major::kVideo, MEDIASUBTYPE_RGB32, 32, true, true, Extra::kNone,
     GST_STATIC_CAPS("video/x-raw, format=(string)BGRx")},
    {Major::kVideo, MEDIASUBTYPE_RGB24, 24, true, true, Extra::kNone,
     GST_STATIC_CAPS("video/x-raw, format=(string)BGR")},
    {Major::kAudio, MediaSubtypeFromWaveFormatTag(0x00FF), 0, false, true,
     Extra::kRequiredCodecData,
     GST_STATIC_CAPS("audio/mpeg, mpegversion=(int)4, stream-format=(string)raw")},
    {Major::kAudio, MediaSubtypeFromWaveFormatTag(0x0055), 0, false, true, Extra::kNone,
     GST_STATIC_CAPS("audio/mpeg, mpegversion=(int)1, layer=(int)3")},
    {Major::kAudio, MediaSubtypeFromWaveFormatTag(WaveFormatVorbis), 0, false, true,
     Extra::kHeaderPackets, GST_STATIC_CAPS("audio/x-vorbis")},
    {Major::kAudio, MediaSubtypeFromWaveFormatTag(WaveFormatOpus), 0, false, true,
     Extra::kHeaderPackets, GST_STATIC_CAPS("audio/x-opus")},
    {Major::kAudio, MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_PCM), 8, true, true, Extra::kNone,
     GST_STATIC_CAPS("audio/x-raw, format=(string)U8, layout=(string)interleaved")},
    {Major::kAudio, MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_PCM), 16, true, true, Extra::kNone,
     GST_STATIC_CAPS("audio/x-raw, format=(string)S16LE, layout=(string)interleaved")},
    {Major::kAudio, MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_PCM), 24, true, true, Extra::kNone,
     GST_STATIC_CAPS("audio/x-raw, format=(string)S24LE, layout=(string)interleaved")},
    {Major::kAudio, MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_PCM), 32, true, true, Extra::kNone,
     GST_STATIC_CAPS("audio/x-raw, format=(string)S32LE, layout=(string)interleaved")},
    {Major::kAudio, MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_IEEE_FLOAT), 32, true, true,
     Extra::kNone,
     GST_STATIC_CAPS("audio/x-raw, format=(string)F32LE, layout=(string)interleaved")},
    {Major::kAudio, MediaSubtypeFromWaveFormatTag(WAVE_FORMAT_IEEE_FLOAT), 64, true, true,
     Extra::kNone,
     GST_STATIC_CAPS("audio/x-raw, format=(string)F64LE, layout=(string)interleaved")},
};

// Bounds that keep every size computed from a format block far from overflow; no real stream
// comes near them.
constexpr int kMaxDimension = 16384;
// Both caps channels and WAVEFORMATEX nChannels are held to this, so nChannels and nBlockAlign
// never truncate: 64 channels of 64-bit samples give a block of 512 bytes.
constexpr int kMaxChannels = 64;
// With the largest block of 512 bytes, nSamplesPerSec * nBlockAlign is at most 1,000,000 * 512 =
// 512,000,000, which fits the DWORD nAvgBytesPerSec.
constexpr int kMaxSampleRate = 1000000;
// Longer than any real frame duration (1000 s), short enough that 100 * it fits in 64 bits.
constexpr REFERENCE_TIME kMaxTimePerFrame = 10'000'000'000;

// RGB entries differ from the other video forms in two places: biHeight is written negative for
// top-down rows and biCompression is BI_RGB rather than the subtype's code.
bool IsRgb(const Mapping& mapping) {
  return mapping.subtype == MEDIASUBTYPE_RGB32 || mapping.subtype == MEDIASUBTYPE_RGB24;
}

// Matches with gst_structure_is_subset, so the caps may carry extra fields (width, rate, profile)
// but must hold each field of the form with a matching value; h264 with alignment=nal fails the
// form's alignment=au. Caps features are not part of the structure, so the caller checks them.
const Mapping* FindByCaps(const GstStructure* structure) {
  for (Mapping& mapping : kMappings) {
    // Returns a new reference to the caps parsed once and cached in the entry, hence the unref
    // right after the test.
    GstCaps* form = gst_static_caps_get(&mapping.caps);
    const bool match = gst_structure_is_subset(structure, gst_caps_get_structure(form, 0));
    gst_caps_unref(form);
    if (match) return &mapping;
  }
  return nullptr;
}

// Raw audio entries share a subtype and differ by sample size, so `bits` picks among them.
Mapping* FindByType(const AM_MEDIA_TYPE& type, WORD bits) {
  // Returns the first entry whose major type and subtype equal the type's; bits only narrows raw
  // audio, so video callers pass 0 and compressed audio entries match whatever wBitsPerSample
  // says, while 12-bit PCM finds no entry.
  for (Mapping& mapping : kMappings) {
    const GUID& major = mapping.major == Major::kVideo ? MEDIATYPE_Video : MEDIATYPE_Audio;
    if (!(type.majortype == major) || !(type.subtype == mapping.subtype)) continue;
    if (mapping.major == Major::kAudio && mapping.raw && mapping.bits != bits) continue;
    return &mapping;
  }
  return nullptr;
}

void AppendBytes(std::vector<BYTE>& out, const void* data, size_t size) {
  const auto* bytes = static_cast<const BYTE*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// Appends the mapped bytes, optionally after a 2-byte little-endian length, and returns false with
// nothing appended when the buffer cannot be mapped, is empty while length-prefixed, or would push
// `out` past MaxFormatBlockSize.
bool AppendBuffer(std::vector<BYTE>& out, GstBuffer* buffer, bool length_prefixed) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
  // Checked before copying, so that a huge buffer is refused without being copied.
  const size_t prefix = length_prefixed ? 2 : 0;
  // The min keeps the subtraction from wrapping when `out` is already over the limit; because this
  // holds map.size to MaxFormatBlockSize, the 16-bit length written below loses no high bits.
  bool ok = map.size + prefix <= MaxFormatBlockSize - std::min(out.size(), MaxFormatBlockSize);
  if (length_prefixed) {
    // SplitHeaderPackets refuses a zero length on the way back, so an empty packet is refused here
    // as well.
    ok = ok && map.size != 0;
    const BYTE length[2] = {static_cast<BYTE>(map.size & 0xFF), static_cast<BYTE>(map.size >> 8)};
    if (ok) AppendBytes(out, length, sizeof(length));
  }
  if (ok) AppendBytes(out, map.data, map.size);
  // Reached on each path after a successful map, whether or not bytes were appended.
  gst_buffer_unmap(buffer, &map);
  return ok;
}

// The codec bytes that follow the header in the format block, taken from the caps.
bool CollectExtra(const Mapping& mapping, const GstStructure* structure, std::vector<BYTE>* out) {
  // Bytes appended before a failure stay in `out`, but the caller then discards the whole vector.
  switch (mapping.extra) {
    case Extra::kNone:
      return true;
    case Extra::kCodecData:
    case Extra::kRequiredCodecData: {
      const GValue* value = gst_structure_get_value(structure, "codec_data");
      if (value == nullptr || !GST_VALUE_HOLDS_BUFFER(value)) {
        // An absent codec_data is accepted for kCodecData; a codec_data of another type, or an
        // absent one for kRequiredCodecData, refuses the caps.
        return mapping.extra == Extra::kCodecData && value == nullptr;
      }
      GstBuffer* buffer = gst_value_get_buffer(value);
      if (buffer == nullptr) return false;
      if (!AppendBuffer(*out, buffer, false)) return false;
      // An empty buffer satisfies kCodecData with nothing appended but not kRequiredCodecData,
      // whose reverse direction also refuses an empty extra.
      return mapping.extra == Extra::kCodecData || !out->empty();
    }
    case Extra::kHeaderPackets: {
      const GValue* value = gst_structure_get_value(structure, "streamheader");
      // streamheader must be an array of buffers with at least one entry, so
      // streamheader=(string)nothing refuses the caps; each packet gets its 2-byte length, so
      // three 7-byte packets yield 27 bytes.
      if (value == nullptr || !GST_VALUE_HOLDS_ARRAY(value)) return false;
      const guint count = gst_value_array_get_size(value);
      if (count == 0) return false;
      for (guint i = 0; i < count; ++i) {
        const GValue* packet = gst_value_array_get_value(value, i);
        if (!GST_VALUE_HOLDS_BUFFER(packet)) return false;
        GstBuffer* buffer = gst_value_get_buffer(packet);
        if (buffer == nullptr || !AppendBuffer(*out, buffer, true)) return false;
      }
      return true;
    }
  }
  // Reached only if mapping.extra holds a value outside the enumerators.
  return false;
}

// Reads the optional "bitrate" field, which encoders give as int or uint.
guint64 CapsBitrate(const GstStructure* structure) {
  // The uint form is tried first; a signed value counts only when positive, so a negative bitrate
  // reads as 0.
  guint unsigned_rate = 0;
  if (gst_structure_get_uint(structure, "bitrate", &unsigned_rate)) return unsigned_rate;
  gint signed_rate = 0;
  if (gst_structure_get_int(structure, "bitrate", &signed_rate) && signed_rate > 0) {
    return static_cast<guint64>(signed_rate);
  }
  return 0;
}

// Saturates instead of wrapping, so a huge bitrate reports the largest DWORD rather than a small
// remainder.
DWORD ClampToDword(guint64 value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : value; }

bool VideoFormatFromCaps(const Mapping& mapping, const GstCaps* caps, const GstStructure* structure,
                         AM_MEDIA_TYPE* type, std::vector<BYTE>* block) {
  gint width = 0;
  gint height = 0;
  if (!gst_structure_get_int(structure, "width", &width) ||
      !gst_structure_get_int(structure, "height", &height) || width <= 0 || height <= 0 ||
      width > kMaxDimension || height > kMaxDimension) {
    return false;
  }
  // Without a usable framerate (missing, 0/1, or a non-positive part) AvgTimePerFrame stays 0.
  gint rate_num = 0;
  gint rate_den = 1;
  REFERENCE_TIME time_per_frame = 0;
  if (gst_structure_get_fraction(structure, "framerate", &rate_num, &rate_den) && rate_num > 0 &&
      rate_den > 0) {
    // Frame duration in 100 ns units, truncated: 30/1 gives 10,000,000 / 30 = 333333 and
    // 30000/1001 gives 333666.
    time_per_frame =
        static_cast<REFERENCE_TIME>(gst_util_uint64_scale_int(10'000'000, rate_den, rate_num));
  }

  guint64 image_size = 0;
  guint64 bitrate = CapsBitrate(structure);
  // Only raw forms have a fixed image size; compressed forms leave biSizeImage and lSampleSize at
  // 0 and take their bitrate from the caps alone.
  if (mapping.raw) {
    GstVideoInfo info;
    // GStreamer computes the frame size with its own row padding, which the tests expect to agree
    // with DIB rows: 322 BGR pixels give 968-byte rows, 232320 bytes a frame. Sizes beyond a DWORD
    // are refused.
    if (!gst_video_info_from_caps(&info, caps) || info.size == 0 || info.size > 0xFFFFFFFFu) {
      return false;
    }
    image_size = info.size;
    if (rate_num > 0 && rate_den > 0) {
      // Raw bitrate is derived rather than read: I420 at 320x240 is 115200 bytes, so at 30/1 it is
      // 115200 * 8 * 30 = 27,648,000 bits/s; image_size is below 2^32, so * 8 cannot overflow 64
      // bits.
      bitrate = gst_util_uint64_scale_int(image_size * 8, rate_num, rate_den);
    }
  }

  VIDEOINFOHEADER header = {};
  header.dwBitRate = ClampToDword(bitrate);
  header.AvgTimePerFrame = time_per_frame;
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = width;
  // Rows arrive top-down from GStreamer; for RGB the platform says so with a negative height.
  header.bmiHeader.biHeight = IsRgb(mapping) ? -height : height;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = mapping.bits;
  uint32_t code = BI_RGB;
  // When the call leaves `code` unchanged it stays BI_RGB; the RGB forms are set to BI_RGB on the
  // next line regardless.
  MediaSubtypeCode(mapping.subtype, &code);
  header.bmiHeader.biCompression = IsRgb(mapping) ? BI_RGB : code;
  header.bmiHeader.biSizeImage = static_cast<DWORD>(image_size);
  AppendBytes(*block, &header, sizeof(header));

  type->majortype = MEDIATYPE_Video;
  type->formattype = FORMAT_VideoInfo;
  type->lSampleSize = static_cast<ULONG>(image_size);
  return true;
}

bool AudioFormatFromCaps(const Mapping& mapping, const GstStructure* structure, AM_MEDIA_TYPE* type,
                         std::vector<BYTE>* block) {
  gint rate = 0;
  gint channels = 0;
  if (!gst_structure_get_int(structure, "rate", &rate) ||
      !gst_structure_get_int(structure, "channels", &channels) || rate <= 0 ||
      rate > kMaxSampleRate || channels <= 0 || channels > kMaxChannels) {
    return false;
  }
  // Mono and stereo need no mask; above two channels only an absent mask or GStreamer's fallback
  // mask for that count passes, so the tests' 6 channels with 0x3f map while 0x60f is refused.
  if (mapping.raw && channels > 2) {
    // A WAVEFORMATEX names no speaker positions, so only the default layout can travel.
    const GValue* mask = gst_structure_get_value(structure, "channel-mask");
    if (mask != nullptr &&
        (!GST_VALUE_HOLDS_BITMASK(mask) ||
         gst_value_get_bitmask(mask) != gst_audio_channel_get_fallback_mask(channels))) {
      return false;
    }
  }
  WAVEFORMATEX format = {};
  // The subtype's Data1 holds the wave format tag, which AudioCapsFromType also relies on when it
  // compares wFormatTag with Data1.
  format.wFormatTag = static_cast<WORD>(mapping.subtype.Data1);
  format.nChannels = static_cast<WORD>(channels);
  format.nSamplesPerSec = static_cast<DWORD>(rate);
  format.wBitsPerSample = mapping.bits;
  if (mapping.raw) {
    // Raw frames are channels * bytes per sample: 6 channels of S16LE give 12, and at 48000 Hz
    // that is 576000 bytes/s.
    format.nBlockAlign = static_cast<WORD>(channels * mapping.bits / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  } else {
    // Compressed audio has no fixed frame, so block align is 1, lSampleSize is 0 and the byte rate
    // is the caps bitrate / 8, or 0 without one.
    format.nBlockAlign = 1;
    format.nAvgBytesPerSec = ClampToDword(CapsBitrate(structure) / 8);
  }
  AppendBytes(*block, &format, sizeof(format));

  type->majortype = MEDIATYPE_Audio;
  type->formattype = FORMAT_WaveFormatEx;
  type->lSampleSize = mapping.raw ? format.nBlockAlign : 0;
  return true;
}

// Splits length-prefixed header packets; false when a length runs past the end, a packet is
// empty, or there is none.
bool SplitHeaderPackets(std::span<const BYTE> bytes, std::vector<std::span<const BYTE>>* packets) {
  // Walks the bytes as low length byte, high length byte, then that many bytes, repeated; a length
  // of 9 followed by two bytes, or a single trailing byte, refuses the whole block.
  while (!bytes.empty()) {
    if (bytes.size() < 2) return false;
    const size_t length = bytes[0] | static_cast<size_t>(bytes[1]) << 8;
    // Comparing with size - 2 instead of adding to length avoids any wrap; size is at least 2
    // here.
    if (length == 0 || length > bytes.size() - 2) return false;
    // Packets are views into `bytes`, so they stay valid only as long as the format block does.
    packets->push_back(bytes.subspan(2, length));
    bytes = bytes.subspan(2 + length);
  }
  return !packets->empty();
}

GstBuffer* HeaderBuffer(std::span<const BYTE> bytes) {
  // Copies the bytes, so the buffer outlives the format block; used both for streamheader entries
  // and for the Opus headers handed to pbutils.
  GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
  GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_HEADER);
  return buffer;
}

void SetBufferField(GstStructure* structure, const char* field, std::span<const BYTE> bytes) {
  GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
  // gst_structure_set stores its own reference, so the one from memdup is dropped right after.
  gst_structure_set(structure, field, GST_TYPE_BUFFER, buffer, nullptr);
  gst_buffer_unref(buffer);
}

void SetHeaderPackets(GstStructure* structure, const std::vector<std::span<const BYTE>>& packets) {
  GValue array = G_VALUE_INIT;
  g_value_init(&array, GST_TYPE_ARRAY);
  for (const auto& packet : packets) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GST_TYPE_BUFFER);
    // The take calls move ownership into the value and then into the array, so neither GValue is
    // unset here.
    gst_value_take_buffer(&value, HeaderBuffer(packet));
    gst_value_array_append_and_take_value(&array, &value);
  }
  // The array moves into the structure; none of the table's form caps has a streamheader to
  // replace.
  gst_structure_take_value(structure, "streamheader", &array);
}

// Adds the codec bytes of the format block to `caps` as the form wants them.
bool ApplyExtra(const Mapping& mapping, std::span<const BYTE> extra, GstCaps* caps) {
  // The caps come from FormCaps and are writable, so the structure is changed in place.
  GstStructure* structure = gst_caps_get_structure(caps, 0);
  switch (mapping.extra) {
    case Extra::kNone:
      return true;
    case Extra::kCodecData:
      // An empty extra adds no codec_data, matching caps that had none when the type was made.
      if (!extra.empty()) SetBufferField(structure, "codec_data", extra);
      return true;
    case Extra::kRequiredCodecData:
      if (extra.empty()) return false;
      SetBufferField(structure, "codec_data", extra);
      return true;
    case Extra::kHeaderPackets: {
      std::vector<std::span<const BYTE>> packets;
      // An empty or malformed packet list refuses the type, since these decoders need the headers
      // before any data.
      if (!SplitHeaderPackets(extra, &packets)) return false;
      SetHeaderPackets(structure, packets);
      return true;
    }
  }
  return false;
}

GstCaps* FormCaps(Mapping& mapping) {
  // gst_static_caps_get returns the entry's shared cached caps; make_writable turns that reference
  // into a private copy, so setting fields never alters the table's caps.
  return gst_caps_make_writable(gst_static_caps_get(&mapping.caps));
}

GstCaps* VideoCapsFromType(const AM_MEDIA_TYPE& type) {
  // cbFormat is checked before the header is read, so a short block is never read past its end;
  // CapsFromMediaType has already refused a null pbFormat and an over-long block.
  if (!(type.formattype == FORMAT_VideoInfo) || type.cbFormat < sizeof(VIDEOINFOHEADER)) {
    return nullptr;
  }
  // Video has no bit depth to choose by, so 0 is passed and the subtype alone picks the entry.
  Mapping* mapping = FindByType(type, 0);
  if (mapping == nullptr) return nullptr;
  VIDEOINFOHEADER header;
  // Copied out because pbFormat is a byte buffer with no alignment promise.
  std::memcpy(&header, type.pbFormat, sizeof(header));
  const LONG width = header.bmiHeader.biWidth;
  LONG height = header.bmiHeader.biHeight;
  if (IsRgb(*mapping)) {
    if (height >= 0) return nullptr;  // bottom-up rows: caps cannot say so
    // Heights below -kMaxDimension become 0 so the range check refuses them without negating,
    // which for INT32_MIN would overflow.
    height = height < -kMaxDimension ? 0 : -height;
  } else if (height < 0) {
    // Non-RGB forms accept either sign of biHeight and use its magnitude.
    height = height < -kMaxDimension ? 0 : -height;
  }
  if (width <= 0 || width > kMaxDimension || height <= 0 || height > kMaxDimension) {
    return nullptr;
  }
  // 0/1 says the frame rate is unknown or variable.
  gint rate_num = 0;
  gint rate_den = 1;
  const REFERENCE_TIME time_per_frame = header.AvgTimePerFrame;
  // Durations outside (0, kMaxTimePerFrame] keep 0/1, so 0, -5 and LLONG_MAX come back unknown;
  // inside, * 100 turns them into nanoseconds, and 333667 becomes 33,366,700 ns, which guesses as
  // 30000/1001.
  if (time_per_frame > 0 && time_per_frame <= kMaxTimePerFrame &&
      !gst_video_guess_framerate(static_cast<GstClockTime>(time_per_frame) * 100, &rate_num,
                                 &rate_den)) {
    // No standard rate is close: keep the exact one when it fits a fraction of ints.
    rate_num = time_per_frame <= G_MAXINT ? 10'000'000 : 0;
    // The exact rate is 10,000,000 / duration, which needs the duration as a gint denominator;
    // beyond G_MAXINT the rate falls back to 0/1.
    rate_den = time_per_frame <= G_MAXINT ? static_cast<gint>(time_per_frame) : 1;
  }

  GstCaps* caps = FormCaps(*mapping);
  gst_caps_set_simple(caps, "width", G_TYPE_INT, static_cast<gint>(width), "height", G_TYPE_INT,
                      static_cast<gint>(height), "framerate", GST_TYPE_FRACTION, rate_num, rate_den,
                      nullptr);
  // The bytes after the header are the codec bytes; cbFormat was checked to be at least
  // sizeof(header), so the length cannot wrap.
  const std::span<const BYTE> extra(type.pbFormat + sizeof(header), type.cbFormat - sizeof(header));
  if (!ApplyExtra(*mapping, extra, caps)) {
    gst_caps_unref(caps);
    return nullptr;
  }
  return caps;
}

// The MPEG audio version that an MP3 sample rate implies (2.5 counts as 3), 0 for none.
int MpegAudioVersion(DWORD rate) {
  switch (rate) {
    case 32000:
    case 44100:
    case 48000:
      return 1;
    case 16000:
    case 22050:
    case 24000:
      return 2;
    case 8000:
    case 11025:
    case 12000:
      return 3;
    default:
      return 0;
  }
}

GstCaps* AudioCapsFromType(const AM_MEDIA_TYPE& type) {
  if (!(type.formattype == FORMAT_WaveFormatEx) || type.cbFormat < sizeof(WAVEFORMATEX)) {
    return nullptr;
  }
  WAVEFORMATEX format;
  std::memcpy(&format, type.pbFormat, sizeof(format));
  // wBitsPerSample picks among the raw audio entries; the tag comparison below then ties the block
  // to the subtype, so an AAC subtype with tag 0x55 is refused.
  Mapping* mapping = FindByType(type, format.wBitsPerSample);
  if (mapping == nullptr || format.wFormatTag != mapping->subtype.Data1 ||
      format.cbSize > type.cbFormat - sizeof(format) || format.nChannels == 0 ||
      format.nChannels > kMaxChannels || format.nSamplesPerSec == 0 ||
      format.nSamplesPerSec > kMaxSampleRate) {
    return nullptr;
  }
  const std::span<const BYTE> extra(type.pbFormat + sizeof(format), format.cbSize);
  const gint rate = static_cast<gint>(format.nSamplesPerSec);
  const gint channels = format.nChannels;

  // Opus caps are not built from the table form: pbutils derives them from the first header packet
  // and an optional second one; any later packets go unused.
  if (mapping->subtype == MediaSubtypeFromWaveFormatTag(WaveFormatOpus)) {
    // The identification header holds the channel mapping the decoder needs; pbutils reads it.
    std::vector<std::span<const BYTE>> packets;
    if (!SplitHeaderPackets(extra, &packets)) return nullptr;
    // SplitHeaderPackets succeeded, so packets holds at least one entry.
    GstBuffer* head = HeaderBuffer(packets[0]);
    GstBuffer* tags = packets.size() > 1 ? HeaderBuffer(packets[1]) : nullptr;
    GstCaps* caps = gst_codec_utils_opus_create_caps_from_header(head, tags);
    gst_buffer_unref(head);
    if (tags != nullptr) gst_buffer_unref(tags);
    if (caps == nullptr) return nullptr;
    // rate and channels are then set from the WAVEFORMATEX, overriding what the header gave.
    gst_caps_set_simple(caps, "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT, channels, nullptr);
    return caps;
  }

  GstCaps* caps = FormCaps(*mapping);
  gst_caps_set_simple(caps, "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT, channels, nullptr);
  // Multichannel raw audio gets GStreamer's fallback mask, the only layout AudioFormatFromCaps
  // lets through.
  if (mapping->raw && channels > 2) {
    gst_caps_set_simple(caps, "channel-mask", GST_TYPE_BITMASK,
                        gst_audio_channel_get_fallback_mask(channels), nullptr);
  }
  // MP3 caps carry mpegaudioversion, which the block has no field for, so it is derived from the
  // sample rate: 44100 gives 1, 22050 gives 2, and 44000 refuses the type.
  if (mapping->subtype == MediaSubtypeFromWaveFormatTag(0x0055)) {
    const int version = MpegAudioVersion(format.nSamplesPerSec);
    if (version == 0) {
      gst_caps_unref(caps);
      return nullptr;
    }
    gst_caps_set_simple(caps, "mpegaudioversion", G_TYPE_INT, version, nullptr);
  }
  if (!ApplyExtra(*mapping, extra, caps)) {
    gst_caps_unref(caps);
    return nullptr;
  }
  return caps;
}

}  // namespace

HRESULT MediaTypeFromCaps(const GstCaps* caps, AM_MEDIA_TYPE* type) {
  // *type is zeroed before caps is checked, so each failure return after this leaves it owning
  // nothing.
  if (type == nullptr) return E_POINTER;
  *type = {};
  if (caps == nullptr) return E_POINTER;
  // Only a single fixed structure maps: ranges, ANY, EMPTY and caps with several structures are
  // refused.
  if (!gst_caps_is_fixed(caps) || gst_caps_get_size(caps) != 1) return VFW_E_INVALIDMEDIATYPE;
  const GstCapsFeatures* features = gst_caps_get_features(caps, 0);
  // Absent features count as system memory; any other feature set is refused.
  if (features != nullptr &&
      !gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY)) {
    return VFW_E_INVALIDMEDIATYPE;  // frames in GPU or other special memory do not travel
  }
  const GstStructure* structure = gst_caps_get_structure(caps, 0);
  const Mapping* mapping = FindByCaps(structure);
  if (mapping == nullptr) return VFW_E_INVALIDMEDIATYPE;

  AM_MEDIA_TYPE result = {};
  std::vector<BYTE> block;
  std::vector<BYTE> extra;
  // AppendBuffer bounds the extra bytes alone, so the header's share is checked with the assembled
  // block further down.
  if (!CollectExtra(*mapping, structure, &extra)) return VFW_E_INVALIDMEDIATYPE;
  if (mapping->major == Major::kVideo) {
    if (!VideoFormatFromCaps(*mapping, caps, structure, &result, &block)) {
      return VFW_E_INVALIDMEDIATYPE;
    }
  } else {
    if (!AudioFormatFromCaps(*mapping, structure, &result, &block)) return VFW_E_INVALIDMEDIATYPE;
    // cbSize is a WORD, so a longer extra could not be stated in it.
    if (extra.size() > 0xFFFF) return VFW_E_INVALIDMEDIATYPE;
    const WORD extra_size = static_cast<WORD>(extra.size());
    // The WAVEFORMATEX was written with cbSize 0 before the extra length was applied, so cbSize is
    // patched in place; memcpy avoids an unaligned WORD store.
    std::memcpy(block.data() + offsetof(WAVEFORMATEX, cbSize), &extra_size, sizeof(extra_size));
  }
  block.insert(block.end(), extra.begin(), extra.end());
  // Checked on the assembled block: a Vorbis packet can pass AppendBuffer's limit on its own yet
  // make the block one byte too long.
  if (block.size() > MaxFormatBlockSize) return VFW_E_INVALIDMEDIATYPE;

  result.subtype = mapping->subtype;
  result.bFixedSizeSamples = mapping->raw ? 1 : 0;
  result.bTemporalCompression = mapping->intra_only ? 0 : 1;
  result.cbFormat = static_cast<ULONG>(block.size());
  // Task memory lets the caller release the block with FreeMediaType; on allocation failure *type
  // stays zeroed.
  result.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(block.size()));
  if (result.pbFormat == nullptr) return E_OUTOFMEMORY;
  std::memcpy(result.pbFormat, block.data(), block.size());
  *type = result;
  return S_OK;
}

GstCaps* CapsFromMediaType(const AM_MEDIA_TYPE& type) {
  // Bounds the block before either builder reads it, so a type claiming a huge cbFormat is refused
  // before its header is touched.
  if (type.pbFormat == nullptr || type.cbFormat > MaxFormatBlockSize) return nullptr;
  if (type.majortype == MEDIATYPE_Video) return VideoCapsFromType(type);
  if (type.majortype == MEDIATYPE_Audio) return AudioCapsFromType(type);
  return nullptr;
}

}  // namespace velmora
