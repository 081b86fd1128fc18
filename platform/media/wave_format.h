// WAVEFORMATEX: the format block of an audio type whose formattype is FORMAT_WaveFormatEx, with
// the platform's packed layout (18 bytes), followed in the block by cbSize extra bytes (for
// example the AAC decoder configuration, or codec header packets).
#ifndef VELMORA_PLATFORM_MEDIA_WAVE_FORMAT_H_
#define VELMORA_PLATFORM_MEDIA_WAVE_FORMAT_H_

#include <cstddef>

#include "platform/com/base_types.h"

namespace velmora {

// Packed to 2 bytes, because the platform's struct is 18 bytes long; every field still stands
// at an offset that suits its own alignment.
#pragma pack(push, 2)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);

inline constexpr WORD WAVE_FORMAT_PCM = 0x0001;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_WAVE_FORMAT_H_
