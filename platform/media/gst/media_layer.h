// The media layer's start-up: GStreamer initialised and every creatable class of the layer
// registered for CoCreateInstance (memory allocator, sample grabber, filter graph, capture graph
// builder, file source, renderers, decoder). Programs call it once before building graphs.
#ifndef VELMORA_PLATFORM_MEDIA_GST_MEDIA_LAYER_H_
#define VELMORA_PLATFORM_MEDIA_GST_MEDIA_LAYER_H_

#include "platform/com/hresult.h"

namespace velmora {

// S_OK, or the first registration's failure. The work is done once; later calls give the same
// result.
HRESULT StartMediaLayer();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_MEDIA_LAYER_H_
