/*
 * Builds the synthetic stream from a splitmix64 sequence seeded by the stream type and sample
 * number. Contents, sizes and checks all derive from that seed, so the viewer can recompute any
 * sample without being sent anything beyond its number. The media type builders copy a format
 * struct into CoTaskMemAlloc'd memory, and the CRC-32 table is built once on first use.
 */
#include "tools/common/synthetic_stream.h"

#include <array>
#include <cstring>

#include "platform/com/task_memory.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_subtype.h"
#include "platform/media/video_info_header.h"
#include "platform/media/wave_format.h"

namespace velmora::tools {
namespace {

// splitmix64: a fast, well-mixed sequence from any seed.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The stream sits above the number's 32 bits, so video sample 7 and audio sample 7 get different
// seeds.
uint64_t SeedOf(uint8_t stream, uint32_t number) { return (uint64_t{stream} << 32) | number; }

constexpr uint32_t kVideoCode = MakeFourcc('V', 'S', 'Y', 'N');
constexpr uint32_t kAudioCode = MakeFourcc('A', 'S', 'Y', 'N');

AM_MEDIA_TYPE TypeWithFormat(const GUID& major, uint32_t code, const GUID& formatType,
                             const void* format, ULONG formatSize) {
  AM_MEDIA_TYPE type = {};
  type.majortype = major;
  type.subtype = MediaSubtypeFromCode(code);
  type.formattype = formatType;
  // If the allocation fails, pbFormat stays null and cbFormat stays 0, so the type carries no
  // format.
  type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(formatSize));
  if (type.pbFormat != nullptr) {
    std::memcpy(type.pbFormat, format, formatSize);
    type.cbFormat = formatSize;
  }
  return type;
}

}  // namespace

void FillSyntheticContent(uint8_t stream, uint32_t number, std::span<uint8_t> out) {
  uint64_t state = SeedOf(stream, number);
  // Each 8-byte word comes from the next state (seed, seed+1, …); a final partial word contributes
  // only its leading bytes, which is why any prefix of a sample can be checked on its own.
  for (size_t i = 0; i < out.size(); i += 8) {
    const uint64_t word = Mix(state++);
    const size_t take = std::min<size_t>(8, out.size() - i);
    std::memcpy(out.data() + i, &word, take);
  }
}

bool IsSyntheticContent(uint8_t stream, uint32_t number, std::span<const uint8_t> content) {
  uint64_t state = SeedOf(stream, number);
  for (size_t i = 0; i < content.size(); i += 8) {
    const uint64_t word = Mix(state++);
    const size_t take = std::min<size_t>(8, content.size() - i);
    // Regenerates exactly as FillSyntheticContent does; an empty span has no words to compare and
    // passes.
    if (std::memcmp(content.data() + i, &word, take) != 0) return false;
  }
  return true;
}

uint32_t SyntheticSampleSize(uint8_t stream, uint32_t number, uint32_t minBytes,
                             uint32_t maxBytes) {
  if (maxBytes <= minBytes) return minBytes;
  // For example 4000..12000 gives a span of 8001, so the result is 4000 to 12000 inclusive.
  // Drawing from the complemented seed keeps sizes separate from the content words.
  const uint64_t span = uint64_t{maxBytes} - minBytes + 1;
  return minBytes + static_cast<uint32_t>(Mix(~SeedOf(stream, number)) % span);
}

bool IsSyntheticSyncPoint(uint8_t stream, uint32_t number) {
  // With an interval of 30, video numbers 1, 31, 61 … are key frames; number 0 is not, and every
  // audio sample is a sync point.
  return stream != kSyntheticVideo || number % kKeyFrameInterval == 1;
}

AM_MEDIA_TYPE SyntheticVideoType(uint32_t fps) {
  VIDEOINFOHEADER format = {};
  format.rcSource = {0, 0, 640, 360};
  format.rcTarget = format.rcSource;
  // AvgTimePerFrame is in 100 ns units: 25 fps gives 400000; fps 0 gives 0 instead of dividing by
  // zero.
  format.AvgTimePerFrame = fps > 0 ? 10'000'000 / fps : 0;
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = 640;
  format.bmiHeader.biHeight = 360;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biCompression = kVideoCode;
  AM_MEDIA_TYPE type =
      TypeWithFormat(MEDIATYPE_Video, kVideoCode, FORMAT_VideoInfo, &format, sizeof format);
  type.bTemporalCompression = 1;
  return type;
}

AM_MEDIA_TYPE SyntheticAudioType() {
  WAVEFORMATEX format = {};
  format.wFormatTag = 0xFFFF;  // no registered format: these are not real sound samples
  format.nChannels = 2;
  format.nSamplesPerSec = 48000;
  format.nAvgBytesPerSec = 48000 * 4;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  return TypeWithFormat(MEDIATYPE_Audio, kAudioCode, FORMAT_WaveFormatEx, &format, sizeof format);
}

bool IsSyntheticVideoType(const AM_MEDIA_TYPE& type) {
  return type.majortype == MEDIATYPE_Video && type.subtype == MediaSubtypeFromCode(kVideoCode);
}

bool IsSyntheticAudioType(const AM_MEDIA_TYPE& type) {
  return type.majortype == MEDIATYPE_Audio && type.subtype == MediaSubtypeFromCode(kAudioCode);
}

uint32_t Crc32(std::span<const uint8_t> bytes) {
  // A function-local static is initialised exactly once, even when the first calls come from
  // several threads.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Starting from all ones and inverting at the end give the standard CRC-32 result.
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace velmora::tools
