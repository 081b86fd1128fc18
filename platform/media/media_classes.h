// The class ids of the media layer's creatable classes, in one place so that the graph manager
// can create renderers, decoders and file sources through CoCreateInstance without linking the
// GStreamer side that implements them. Each class is registered by its module at start-up
// (RegisterFilterGraph, RegisterGstFilters, ...).
#ifndef VELMORA_PLATFORM_MEDIA_MEDIA_CLASSES_H_
#define VELMORA_PLATFORM_MEDIA_MEDIA_CLASSES_H_

#include "platform/com/guid.h"

namespace velmora {

// The filter graph manager (IGraphBuilder, IMediaControl, IMediaSeeking, IVideoWindow,
// IBasicAudio on one object).
inline constexpr CLSID CLSID_FilterGraph = MakeGuid("E436EBB3-524F-11CE-9F53-0020AF0BA770");
// The capture graph builder (ICaptureGraphBuilder2).
inline constexpr CLSID CLSID_CaptureGraphBuilder2 =
    MakeGuid("BF87B6E1-8C27-11D0-B3F0-00AA003761C5");
// The video renderer (IVideoWindow) and the audio renderer (IBasicAudio).
inline constexpr CLSID CLSID_VideoRenderer = MakeGuid("70E102B0-5556-11CE-97C0-00AA0055595A");
inline constexpr CLSID CLSID_AudioRender = MakeGuid("E30629D1-27E5-11CE-875D-00AA00389B71");
// Ours: the file source (IFileSourceFilter, IMediaSeeking) and the decoder that the graph
// inserts between a compressed output and an input that takes only raw media.
inline constexpr CLSID CLSID_VelmoraFileSource = MakeGuid("537797E5-11DE-4B42-9D8E-6618DD27EC0C");
inline constexpr CLSID CLSID_VelmoraDecoder = MakeGuid("D672D79B-A223-489D-B708-58DEA8645F76");

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_MEDIA_CLASSES_H_
