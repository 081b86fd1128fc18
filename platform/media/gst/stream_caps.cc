/*
 * Turns a media type into appsrc caps by one of two routes: the caps mapping, or a caps string
 * held in the format block. It then rejects any result that is not a single fixed structure whose
 * name prefix fits the major type. CapsPictureSize reads a positive width and height from the
 * first structure.
 */
#include "platform/media/gst/stream_caps.h"

#include <cstring>
#include <string_view>

#include "platform/media/gst/caps_mapping.h"
#include "platform/media/media_guids.h"

namespace velmora {
namespace {

bool CapsMatchMajorType(const GstCaps* caps, const GUID& majorType) {
  // Caps with several structures or with unfixed fields are refused; for example,
  // "video/x-raw,width=[1,100]" holds a range and so is not fixed.
  if (gst_caps_get_size(caps) != 1 || !gst_caps_is_fixed(caps)) return false;
  const std::string_view name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  if (majorType == MEDIATYPE_Video) {
    return name.starts_with("video/") || name.starts_with("image/");
  }
  if (majorType == MEDIATYPE_Audio) return name.starts_with("audio/");
  return false;
}

GstCaps* CapsFromCapsString(const AM_MEDIA_TYPE& type) {
  if (type.pbFormat == nullptr || type.cbFormat == 0) return nullptr;
  const char* text = reinterpret_cast<const char*>(type.pbFormat);
  // The string must end inside the block: the block may come from anywhere.
  if (std::memchr(text, 0, type.cbFormat) == nullptr) return nullptr;
  return gst_caps_from_string(text);
}

}  // namespace

GstCaps* StreamCapsFromMediaType(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Video && type.majortype != MEDIATYPE_Audio) return nullptr;
  GstCaps* caps =
      type.formattype == FORMAT_VelmoraCaps ? CapsFromCapsString(type) : CapsFromMediaType(type);
  if (caps == nullptr) return nullptr;
  if (!CapsMatchMajorType(caps, type.majortype)) {
    gst_caps_unref(caps);
    return nullptr;
  }
  return caps;
}

bool CapsPictureSize(const GstCaps* caps, int* width, int* height) {
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return false;
  const GstStructure* structure = gst_caps_get_structure(caps, 0);
  int w = 0;
  int h = 0;
  if (!gst_structure_get_int(structure, "width", &w) ||
      !gst_structure_get_int(structure, "height", &h) || w <= 0 || h <= 0) {
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

}  // namespace velmora
