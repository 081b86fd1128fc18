// The caps a GStreamer-backed filter gives its appsrc for a connected media type: the mapping's
// (caps_mapping.h) for the carried forms, or, for FORMAT_VelmoraCaps, the caps string that the
// format block holds. Renderers and the decoder accept exactly the types this can turn into caps
// of their major type.
//
// Thread safety: no state; any thread once gst_init has run.
#ifndef VELMORA_PLATFORM_MEDIA_GST_STREAM_CAPS_H_
#define VELMORA_PLATFORM_MEDIA_GST_STREAM_CAPS_H_

#include <gst/gst.h>

#include "platform/media/media_type.h"

namespace velmora {

// New fixed caps for `type` (release with gst_caps_unref), or null when the type can be neither
// mapped nor parsed, or when the caps are not of the type's major type (video caps for a video
// type: "video/..." or "image/..."; audio caps for an audio type: "audio/..."). `type` may come
// off the network: a FORMAT_VelmoraCaps block must hold its terminating NUL.
GstCaps* StreamCapsFromMediaType(const AM_MEDIA_TYPE& type);

// The width and height in the first structure of `caps`, when both are there and positive.
bool CapsPictureSize(const GstCaps* caps, int* width, int* height);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_STREAM_CAPS_H_
