// The synthetic stream that the headless broadcaster sends and the headless viewer checks:
// sample contents that are a pure function of the stream and the sample's number, the sizes
// chosen for them, the media types announced for them, and a CRC-32 to name contents briefly.
//
// Everything here is a pure function; any thread may call it.
#ifndef VELMORA_TOOLS_COMMON_SYNTHETIC_STREAM_H_
#define VELMORA_TOOLS_COMMON_SYNTHETIC_STREAM_H_

#include <cstdint>
#include <span>

#include "platform/media/media_type.h"

namespace velmora::tools {

// Stream types as the chunk headers carry them.
inline constexpr uint8_t kSyntheticVideo = 1;
inline constexpr uint8_t kSyntheticAudio = 2;

// A key frame (sync point) every this many video samples, starting with the first.
inline constexpr uint32_t kKeyFrameInterval = 30;

// Fills `out` with the first out.size() bytes of sample `number` (from 1) of `stream`. Any
// prefix of a sample can be checked against this alone.
void FillSyntheticContent(uint8_t stream, uint32_t number, std::span<uint8_t> out);

// Whether `content` is the beginning of sample `number` of `stream`.
bool IsSyntheticContent(uint8_t stream, uint32_t number, std::span<const uint8_t> content);

// The size of sample `number` of `stream` when sizes are drawn from minBytes..maxBytes.
uint32_t SyntheticSampleSize(uint8_t stream, uint32_t number, uint32_t minBytes, uint32_t maxBytes);

// Whether sample `number` of `stream` is a sync point: every kKeyFrameInterval-th video sample
// from the first, every audio sample.
bool IsSyntheticSyncPoint(uint8_t stream, uint32_t number);

// The media types announced for the synthetic streams: private subtypes ('VSYN', 'ASYN') so
// that no decoder takes them for real media, with a VIDEOINFOHEADER (640 x 360 at `fps`) and a
// WAVEFORMATEX (48 kHz stereo). The caller frees them with FreeMediaType.
AM_MEDIA_TYPE SyntheticVideoType(uint32_t fps);
AM_MEDIA_TYPE SyntheticAudioType();
bool IsSyntheticVideoType(const AM_MEDIA_TYPE& type);
bool IsSyntheticAudioType(const AM_MEDIA_TYPE& type);

// The CRC-32 of IEEE 802.3 (the one of zlib and PNG).
uint32_t Crc32(std::span<const uint8_t> bytes);

}  // namespace velmora::tools

#endif  // VELMORA_TOOLS_COMMON_SYNTHETIC_STREAM_H_
