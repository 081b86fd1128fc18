// acmFormatDetailsA: a readable description of one wave format, as the settings dialog lists
// an audio compressor's output formats. The text is ours, for example "48.000 kHz, 16 Bit,
// Stereo" for PCM and "128 kBit/s, 44.100 kHz, Stereo" for a compressed format (its average
// byte rate in kilobits), with "Mono", "Stereo" or "N channels".
//
// Only ACM_FORMATDETAILSF_FORMAT is supported: describe the format at pwfx (cbwfx bytes), whose
// tag must equal dwFormatTag. Results (MMRESULT):
// - MMSYSERR_NOERROR: szFormat holds the text; fdwSupport gets ACMDRIVERDETAILS_SUPPORTF_CODEC
//   for a compressed format, ACMDRIVERDETAILS_SUPPORTF_CONVERTER for PCM and float.
// - MMSYSERR_INVALHANDLE: a driver handle was given (there are no drivers here).
// - MMSYSERR_INVALFLAG: any other query flag.
// - MMSYSERR_INVALPARAM: a null record or format, cbStruct smaller than the platform's 152
//   bytes, cbwfx smaller than the format needs, or a tag that differs from dwFormatTag.
// - ACMERR_NOTPOSSIBLE: a format without rate or channels, or PCM without a sample size.
// On every failure with a record, szFormat is empty.
//
// Threads: any; it keeps no state.
#ifndef VELMORA_PLATFORM_MEDIA_ACM_H_
#define VELMORA_PLATFORM_MEDIA_ACM_H_

#include "platform/com/base_types.h"
#include "platform/media/wave_format.h"

namespace velmora {

using MMRESULT = UINT;
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;

// A handle of an audio-compression driver: only null (any driver) is accepted here.
struct HACMDRIVER__;
using HACMDRIVER = HACMDRIVER__*;

inline constexpr DWORD ACM_FORMATDETAILSF_INDEX = 0x00000000;
inline constexpr DWORD ACM_FORMATDETAILSF_FORMAT = 0x00000001;

inline constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_CODEC = 0x00000001;
inline constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_CONVERTER = 0x00000002;

inline constexpr int ACMFORMATDETAILS_FORMAT_CHARS = 128;

struct ACMFORMATDETAILSA {
  DWORD cbStruct;  // the caller's record size: at least kAcmFormatDetailsPlatformSize
  DWORD dwFormatIndex;
  DWORD dwFormatTag;
  DWORD fdwSupport;
  WAVEFORMATEX* pwfx;
  DWORD cbwfx;
  char szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
};

// The record's size on the platform its callers were written for (a 32-bit pointer); they set
// cbStruct to it. Our record is larger only by the pointer's width and padding.
inline constexpr DWORD kAcmFormatDetailsPlatformSize = 152;
static_assert(sizeof(ACMFORMATDETAILSA) >= kAcmFormatDetailsPlatformSize);

MMRESULT acmFormatDetailsA(HACMDRIVER driver, ACMFORMATDETAILSA* details, DWORD flags);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_ACM_H_
