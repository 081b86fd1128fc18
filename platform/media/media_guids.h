// The major types and format types of AM_MEDIA_TYPE that the system names, with the platform's
// published values. Subtypes are made with media_subtype.h.
#ifndef VELMORA_PLATFORM_MEDIA_MEDIA_GUIDS_H_
#define VELMORA_PLATFORM_MEDIA_MEDIA_GUIDS_H_

#include "platform/com/guid.h"

namespace velmora {

// majortype: the kind of stream. A server announces a stream only with one of these two.
inline constexpr GUID MEDIATYPE_Video = MakeGuid("73646976-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIATYPE_Audio = MakeGuid("73647561-0000-0010-8000-00AA00389B71");

// formattype: what the format block at pbFormat holds.
inline constexpr GUID FORMAT_VideoInfo = MakeGuid("05589F80-C356-11CE-BF01-00AA0055595A");
inline constexpr GUID FORMAT_WaveFormatEx = MakeGuid("05589F81-C356-11CE-BF01-00AA0055595A");
// Ours: a stream that the media type mapping cannot carry to viewers. The format block is the
// stream's GStreamer caps as a NUL-terminated string, so that a renderer of this process can
// still play it; a sample grabber refuses it, so that it is never broadcast.
inline constexpr GUID FORMAT_VelmoraCaps = MakeGuid("0A3AE2DC-7D6A-45FB-94D8-CFDE4D9D03A7");

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_MEDIA_GUIDS_H_
