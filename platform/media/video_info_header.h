// VIDEOINFOHEADER: the format block of a video type whose formattype is FORMAT_VideoInfo, with
// the platform's layout (88 bytes), as it travels inside a media type's format block.
#ifndef VELMORA_PLATFORM_MEDIA_VIDEO_INFO_HEADER_H_
#define VELMORA_PLATFORM_MEDIA_VIDEO_INFO_HEADER_H_

#include <cstddef>

#include "platform/com/base_types.h"
#include "platform/media/reference_time.h"

namespace velmora {

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
static_assert(sizeof(RECT) == 16);

// biCompression is a FOURCC for compressed frames, 0 (BI_RGB) for uncompressed RGB. A positive
// biHeight means bottom-up rows for RGB.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

inline constexpr DWORD BI_RGB = 0;

// rcSource and rcTarget all zero mean the whole picture. AvgTimePerFrame is the frame duration.
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_VIDEO_INFO_HEADER_H_
