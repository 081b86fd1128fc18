/*
 * Rebuilds the capture graph around a chosen video compressor and drives the settings dialog's
 * controls from what that compressor offers. PrepareVideoCompressor releases the previous handles
 * and resets the graph. It then stores the compressor's dialogs and compression interfaces in
 * TheServerGraph(), sends the frame rate, and enables Config and quality as allowed. SetQuality
 * and ShowCompressorConfig act only through those stored handles, so they do nothing to a
 * compressor until a prepare has found its interfaces. ReleaseCompressorHandles drops the handles
 * again.
 */
#include "server/capture/compressor_settings.h"

#include <cstdio>

#include "platform/com/com_ptr.h"
#include "platform/media/capture_graph_builder2.h"
#include "platform/media/ks_property_set.h"
#include "platform/media/media_guids.h"
#include "platform/media/pin.h"
#include "platform/media/video_compression.h"
#include "platform/media/video_info_header.h"
#include "server/capture/server_graph.h"

namespace velmora::server {
namespace {

template <typename T>
void ReleaseAndClear(T*& handle) {
  // Clearing after Release makes a second call a no-op, so the handles can be released before
  // every prepare and again later without a double release.
  if (handle != nullptr) {
    handle->Release();
    handle = nullptr;
  }
}

std::string PositionText(int position) {
  // Sixteen bytes hold any 32-bit int in decimal, sign and terminator included.
  char text[16];
  std::snprintf(text, sizeof text, "%d", position);
  return text;
}

}  // namespace

void ReleaseCompressorHandles() {
  ServerGraph& handles = TheServerGraph();
  ReleaseAndClear(handles.compressorDialogs);
  ReleaseAndClear(handles.videoCompression);
}

FrameRate ReduceFrameRate(uint32_t averageFrameTime) {
  uint32_t rate = 10'000'000;
  uint32_t scale = averageFrameTime;
  // 10 000 000 is 2^7 * 5^7, so each loop removes at most seven shared factors and stops when
  // either side runs out of that factor. For 400000 (2^7 * 5^5), seven halvings give 78125/3125,
  // then five divisions by five give 25/1. For 333333 the scale is odd and no multiple of 5, so
  // 10000000/333333 comes back unchanged.
  for (;;) {
    if (scale % 2 != 0) break;
    rate /= 2;
    scale /= 2;
    if (rate % 2 != 0) break;
  }
  if (rate % 5 == 0) {
    for (;;) {
      if (scale % 5 != 0) break;
      scale /= 5;
      rate /= 5;
      if (rate % 5 != 0) break;
    }
  }
  // A zero frame time loses all seven twos and fives from the rate, giving 1/0.
  return {rate, scale};
}

void ApplyFrameRate(IAMVfwCompressDialogs* dialogs, int64_t averageFrameTime) {
  if (dialogs == nullptr) return;
  // Only the low 32 bits of the frame time are used: 2^32 + 400000 is sent as 25/1.
  const FrameRate reduced = ReduceFrameRate(static_cast<uint32_t>(averageFrameTime));
  // Zero-initialised, so every field but rate and scale reaches the driver as zero; the struct's
  // size goes as the second parameter, and the message's result is not checked.
  ICCOMPRESSFRAMES frames = {};
  frames.dwRate = reduced.rate;
  frames.dwScale = reduced.scale;
  dialogs->SendDriverMessage(ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<LONG_PTR>(&frames),
                             sizeof frames);
}

bool PrepareVideoCompressor(IBaseFilter* compressor, IBaseFilter* videoDevice,
                            CompressorControls* controls) {
  // Old handles are dropped and both controls disabled first, so a failed reset or a compressor
  // lacking an interface leaves Config and quality off instead of bound to the previous
  // compressor.
  ReleaseCompressorHandles();
  controls->EnableConfig(false);
  controls->EnableQuality(false);
  if (!ResetGraph()) return false;
  ServerGraph& handles = TheServerGraph();

  if (videoDevice != nullptr) {
    handles.graph->AddFilter(videoDevice, u"Video Source");
    // The device's preview is rendered with no sink given. The compressor joins the graph before
    // the capture stream is rendered with it as the intermediate filter.
    handles.builder->RenderStream(&PIN_CATEGORY_PREVIEW, nullptr, videoDevice, nullptr, nullptr);
  }
  handles.graph->AddFilter(compressor, u"Video Compressor");
  if (videoDevice != nullptr) {
    handles.builder->RenderStream(&PIN_CATEGORY_CAPTURE, nullptr, videoDevice, nullptr, compressor);
  }

  void* face = nullptr;
  // On success the interface's reference is kept in the shared handles until
  // ReleaseCompressorHandles.
  if (SUCCEEDED(compressor->QueryInterface(IID_IAMVfwCompressDialogs, &face))) {
    handles.compressorDialogs = static_cast<IAMVfwCompressDialogs*>(face);
  }
  if (handles.compressorDialogs != nullptr) {
    ComPtr<IPin> input;
    handles.builder->FindPin(compressor, PINDIR_INPUT, nullptr, nullptr, 0, 0, input.Put());
    if (input) {
      AM_MEDIA_TYPE type = {};
      if (SUCCEEDED(input->ConnectionMediaType(&type))) {
        // The format block is read as a VIDEOINFOHEADER only when its type says so and it is large
        // enough to hold one; otherwise no frame rate is sent.
        if (type.formattype == FORMAT_VideoInfo && type.pbFormat != nullptr &&
            type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
          const auto* header = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
          ApplyFrameRate(handles.compressorDialogs,
                         static_cast<uint32_t>(header->AvgTimePerFrame & 0xFFFFFFFF));
        }
        // Frees the format block that ConnectionMediaType filled in, whichever branch was taken.
        FreeMediaType(type);
      }
    }
    // Only exactly S_OK enables Config; S_FALSE, though a success code, leaves it off.
    if (handles.compressorDialogs->ShowDialog(VfwCompressDialog_QueryConfig, 0) == S_OK) {
      controls->EnableConfig(true);
    }
  }

  // Reset so that a FindInterface that writes nothing cannot leave the dialogs pointer stored as
  // the compression handle.
  face = nullptr;
  handles.builder->FindInterface(nullptr, nullptr, compressor, IID_IAMVideoCompression, &face);
  handles.videoCompression = static_cast<IAMVideoCompression*>(face);
  if (handles.videoCompression == nullptr) return true;
  LONG keyFrameRate = 0;
  LONG pFramesPerKey = 0;
  double defaultQuality = 0;
  LONG capabilities = 0;
  handles.videoCompression->GetInfo(nullptr, nullptr, nullptr, nullptr, &keyFrameRate,
                                    &pFramesPerKey, &defaultQuality, &capabilities);
  // Without the quality capability the trackbar stays disabled and its position unset.
  if ((capabilities & CompressionCaps_CanQuality) == 0) return true;
  double quality = 0;
  handles.videoCompression->get_Quality(&quality);
  if (quality < 0.0) quality = defaultQuality;
  const int position = static_cast<int>(quality * 100);  // truncated toward zero
  // With quality 0.755 the trackbar and label show 75.
  controls->EnableQuality(true);
  controls->SetQualityPosition(position);
  controls->SetQualityLabel(PositionText(position));
  return true;
}

void SetQuality(int position, CompressorControls* controls) {
  controls->SetQualityLabel(PositionText(position));
  IAMVideoCompression* compression = TheServerGraph().videoCompression;
  // Position 37 is sent as 0.37; the label changes even when no compression handle exists.
  if (compression != nullptr) compression->put_Quality(position * 0.01);
}

void ShowCompressorConfig(OAHWND owner) {
  IAMVfwCompressDialogs* dialogs = TheServerGraph().compressorDialogs;
  if (dialogs != nullptr) dialogs->ShowDialog(VfwCompressDialog_Config, owner);
}

}  // namespace velmora::server
