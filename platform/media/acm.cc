#include "platform/media/acm.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace velmora {
namespace {

// "48.000 kHz": the rate in kilohertz with three decimals, as the system's lists show it.
std::string Kilohertz(DWORD rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%03u kHz", rate / 1000, rate % 1000);
  return text;
}

std::string Channels(WORD channels) {
  if (channels == 1) return "Mono";
  if (channels == 2) return "Stereo";
  return std::to_string(channels) + " channels";
}

bool IsUncompressed(WORD tag) { return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT; }

}  // namespace

MMRESULT acmFormatDetailsA(HACMDRIVER driver, ACMFORMATDETAILSA* details, DWORD flags) {
  if (details == nullptr) return MMSYSERR_INVALPARAM;
  details->szFormat[0] = '\0';
  if (driver != nullptr) return MMSYSERR_INVALHANDLE;
  if (flags != ACM_FORMATDETAILSF_FORMAT) return MMSYSERR_INVALFLAG;
  if (details->cbStruct < kAcmFormatDetailsPlatformSize || details->pwfx == nullptr) {
    return MMSYSERR_INVALPARAM;
  }
  // PCM may come as the shorter record without cbSize; everything else needs its extra bytes.
  constexpr DWORD kShortFormat = offsetof(WAVEFORMATEX, cbSize);
  if (details->cbwfx < kShortFormat) return MMSYSERR_INVALPARAM;
  const WAVEFORMATEX& format = *details->pwfx;
  if (format.wFormatTag != details->dwFormatTag) return MMSYSERR_INVALPARAM;
  if (format.wFormatTag != WAVE_FORMAT_PCM &&
      (details->cbwfx < sizeof(WAVEFORMATEX) ||
       details->cbwfx < sizeof(WAVEFORMATEX) + format.cbSize)) {
    return MMSYSERR_INVALPARAM;
  }
  if (format.nSamplesPerSec == 0 || format.nChannels == 0) return ACMERR_NOTPOSSIBLE;

  std::string text;
  if (IsUncompressed(format.wFormatTag)) {
    if (format.wBitsPerSample == 0) return ACMERR_NOTPOSSIBLE;
    text = Kilohertz(format.nSamplesPerSec) + ", " + std::to_string(format.wBitsPerSample) +
           " Bit, " + Channels(format.nChannels);
    details->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CONVERTER;
  } else {
    // A variable rate without an average leaves the rate out rather than claiming 0 kBit/s.
    if (format.nAvgBytesPerSec != 0) {
      const unsigned long long kilobits = format.nAvgBytesPerSec * 8ull / 1000;
      text = std::to_string(kilobits) + " kBit/s, ";
    }
    text += Kilohertz(format.nSamplesPerSec) + ", " + Channels(format.nChannels);
    details->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
  }
  std::snprintf(details->szFormat, sizeof details->szFormat, "%s", text.c_str());
  return MMSYSERR_NOERROR;
}

}  // namespace velmora
