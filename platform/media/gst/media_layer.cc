/*
 * Initialises GStreamer, then runs the layer's registration functions in a fixed order and stops
 * at the first failure, returning its HRESULT. StartMediaLayer keeps that outcome in a
 * function-local static, so the sequence runs once per process and a first failure is never
 * retried.
 */
#include "platform/media/gst/media_layer.h"

#include <gst/gst.h>

#include "platform/media/capture_graph_builder.h"
#include "platform/media/filter_graph_manager.h"
#include "platform/media/gst/audio_renderer.h"
#include "platform/media/gst/capture_devices.h"
#include "platform/media/gst/compressor_catalog.h"
#include "platform/media/gst/decoder_filter.h"
#include "platform/media/gst/file_source.h"
#include "platform/media/gst/video_renderer.h"
#include "platform/media/memory_allocator.h"
#include "platform/media/sample_grabber_filter.h"
#include "platform/media/system_device_enum.h"

namespace velmora {
namespace {

HRESULT RegisterEverything() {
  gst_init(nullptr, nullptr);
  // Each entry is a plain function pointer taking no arguments; when one fails, the registrations
  // before it are not undone here.
  for (HRESULT (*registration)() :
       {RegisterMemoryAllocator, RegisterSampleGrabber, RegisterFilterGraph,
        RegisterCaptureGraphBuilder, RegisterFileSource, RegisterVideoRenderer,
        RegisterAudioRenderer, RegisterDecoder, RegisterSystemDeviceEnum, RegisterCaptureDevices,
        RegisterCompressors}) {
    const HRESULT result = registration();
    if (FAILED(result)) return result;
  }
  return S_OK;
}

}  // namespace

HRESULT StartMediaLayer() {
  // Once: the device providers would otherwise be listed twice.
  static const HRESULT result = RegisterEverything();
  return result;
}

}  // namespace velmora
