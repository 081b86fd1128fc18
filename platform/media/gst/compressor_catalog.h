// The compressor catalog: which GStreamer encoders this machine has that the system can use as
// video and audio compressors, under readable, unique names, for the system device
// enumerator's compressor categories (device_catalog.h).
//
// An encoder is listed when its factory is installed, it is not a hardware encoder that needs
// a device (VA-API, NVENC, V4L2, OMX), every element of its chain exists, and a sample of its
// output maps to a media type (one encoded picture or audio buffer, checked once per process).
#ifndef VELMORA_PLATFORM_MEDIA_GST_COMPRESSOR_CATALOG_H_
#define VELMORA_PLATFORM_MEDIA_GST_COMPRESSOR_CATALOG_H_

#include <vector>

#include "platform/com/hresult.h"
#include "platform/media/gst/audio_compressor.h"
#include "platform/media/gst/video_compressor.h"

namespace velmora {

// Every encoder the system knows how to drive, installed or not, in the order they are listed.
const std::vector<VideoEncoderSpec>& KnownVideoEncoders();
const std::vector<AudioEncoderSpec>& KnownAudioEncoders();

// The known encoders usable here (see above). Computed once; any thread after gst_init.
const std::vector<VideoEncoderSpec>& AvailableVideoEncoders();
const std::vector<AudioEncoderSpec>& AvailableAudioEncoders();

// Initialises GStreamer and registers the providers of CLSID_VideoCompressorCategory and
// CLSID_AudioCompressorCategory. Call once at start-up; calling again does no harm. S_OK.
HRESULT RegisterCompressors();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_COMPRESSOR_CATALOG_H_
