// The mapping between GStreamer caps and AM_MEDIA_TYPE, both ways: the one place that decides
// which streams the system can carry and in which form. A grabber is offered only streams whose
// caps map to a type; a renderer rebuilds the caps for its decoder from the type it receives.
//
// Carried forms (subtype, format block, caps):
//   video, FORMAT_VideoInfo (VIDEOINFOHEADER, then any codec bytes):
//     'H264'  video/x-h264, stream-format=byte-stream, alignment=au (SPS/PPS travel in-band)
//     'MP4V'  video/mpeg, mpegversion=4, systemstream=false; codec_data after the header
//     'VP80'  video/x-vp8
//     'THEO'  video/x-theora; header packets after the header (private code, see below)
//     'MJPG'  image/jpeg
//     'I420', 'YUY2', RGB32 (BGRx), RGB24 (BGR): video/x-raw, rows top-down, so RGB types carry a
//             negative biHeight; bottom-up RGB cannot be said in caps and is refused
//   audio, FORMAT_WaveFormatEx (WAVEFORMATEX, then cbSize extra bytes):
//     0x00FF  audio/mpeg, mpegversion=4, stream-format=raw; AudioSpecificConfig as extra bytes
//     0x0055  audio/mpeg, mpegversion=1, layer=3
//     0x566F  audio/x-vorbis; header packets as extra bytes (private code)
//     0x704F  audio/x-opus; header packets as extra bytes (private code)
//     0x0001  audio/x-raw interleaved U8, S16LE, S24LE, S32LE by wBitsPerSample
//     0x0003  audio/x-raw interleaved F32LE, F64LE by wBitsPerSample
//
// Header packets (Vorbis, Theora, Opus: the caps' `streamheader` buffers, which their decoders
// need before any data) are stored one after another, each preceded by its length as a 16-bit
// little-endian number. The codes marked private are ours: no registered tag carries these
// codecs with their headers in this layout, so other software must not be expected to read them.
//
// Frame duration travels as AvgTimePerFrame (100 ns units) and comes back as the nearest
// standard frame rate (30000/1001 stays 30000/1001). Fields that a format block cannot hold
// (profile, level, pixel aspect ratio, colorimetry, ...) are left out of rebuilt caps, so the
// original caps are a subset of the rebuilt ones; decoders read those details in-band.
//
// Thread safety: the functions keep no state of their own and may be called from any thread once
// gst_init has run.
#ifndef VELMORA_PLATFORM_MEDIA_GST_CAPS_MAPPING_H_
#define VELMORA_PLATFORM_MEDIA_GST_CAPS_MAPPING_H_

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/media/media_subtype.h"
#include "platform/media/media_type.h"

namespace velmora {

// The subtypes the mapping carries whose codes are not a plain FOURCC or format tag, or are
// private to this system (see above).
inline constexpr GUID MEDIASUBTYPE_RGB32 = MakeGuid("E436EB7E-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB24 = MakeGuid("E436EB7D-524F-11CE-9F53-0020AF0BA770");
inline constexpr uint32_t FourccTheora = MakeFourcc('T', 'H', 'E', 'O');
inline constexpr uint16_t WaveFormatVorbis = 0x566F;
inline constexpr uint16_t WaveFormatOpus = 0x704F;

// The largest format block the mapping writes or reads: half of what a MediaTypesReply (10000
// bytes, two 72-byte records) leaves for the two blocks, so any video and audio pair fits.
// Stereo Vorbis header packets alone take about 4000 bytes.
inline constexpr size_t MaxFormatBlockSize = (10000 - 2 * 72) / 2;

// Maps `caps`, which must be fixed and hold one structure (a negotiated pad's caps), to a media
// type. S_OK: *type holds the type with its own format block (task memory) and a null pUnk;
// free it with FreeMediaType. VFW_E_INVALIDMEDIATYPE when the caps are not a form listed above,
// lack a field the form needs (size, rate, codec data, header packets) or need a format block
// longer than MaxFormatBlockSize; E_POINTER for a null argument; E_OUTOFMEMORY. On failure
// *type (when not null) is zeroed and owns nothing.
HRESULT MediaTypeFromCaps(const GstCaps* caps, AM_MEDIA_TYPE* type);

// Rebuilds the caps a decoder needs for `type`: new fixed caps the caller owns (release with
// gst_caps_unref), or null when the type is not a form listed above or its format block is
// malformed (too short for its header or for the lengths it states, longer than
// MaxFormatBlockSize, impossible sizes or rates). `type` may come straight off the network.
GstCaps* CapsFromMediaType(const AM_MEDIA_TYPE& type);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_CAPS_MAPPING_H_
