// The video compressor's settings as the settings dialog offers them: the graph rebuilt around
// the chosen compressor (with the video device's preview as the local display), the frame rate
// told to the compressor, its quality on a 0..100 trackbar, and its own configuration dialog.
// The dialog's controls are reached through CompressorControls, so that all of this works, and
// is tested, without a window.
//
// The handles live in TheServerGraph() (compressorDialogs, videoCompression), replaced by each
// PrepareVideoCompressor and released by ReleaseCompressorHandles when the dialog closes.
// Threads: the UI thread.
#ifndef VELMORA_SERVER_CAPTURE_COMPRESSOR_SETTINGS_H_
#define VELMORA_SERVER_CAPTURE_COMPRESSOR_SETTINGS_H_

#include <cstdint>
#include <string>

#include "platform/media/base_filter.h"
#include "platform/media/vfw_compress_dialogs.h"
#include "platform/media/video_window.h"

namespace velmora::server {

// The dialog's controls that the compressor settings drive: the Config button, the quality
// trackbar and the label showing its value.
class CompressorControls {
 public:
  virtual ~CompressorControls() = default;
  virtual void EnableConfig(bool enabled) = 0;
  virtual void EnableQuality(bool enabled) = 0;
  virtual void SetQualityPosition(int position) = 0;  // 0..100, redrawn
  virtual void SetQualityLabel(const std::string& text) = 0;
};

// Rebuilds the graph for `compressor`: the video device's preview rendered, its capture stream
// into the compressor; the frame rate told to it; Config and quality enabled as it allows.
// False when the graph could not be made anew (the dialog then cancels itself).
bool PrepareVideoCompressor(IBaseFilter* compressor, IBaseFilter* videoDevice,
                            CompressorControls* controls);

// The frame rate 10 000 000 / averageFrameTime as rate/scale, reduced by the factors 2 and 5.
struct FrameRate {
  uint32_t rate;
  uint32_t scale;
};
FrameRate ReduceFrameRate(uint32_t averageFrameTime);

// Sends the frame rate for `averageFrameTime` (100 ns units; only the low 32 bits count) to the
// compressor as ICM_COMPRESS_FRAMES_INFO; the result is ignored.
void ApplyFrameRate(IAMVfwCompressDialogs* dialogs, int64_t averageFrameTime);

// The quality trackbar moved to `position`: the label shows it and the compressor gets
// position / 100.
void SetQuality(int position, CompressorControls* controls);

// The Config button: the compressor's configuration dialog, owned by `owner`.
void ShowCompressorConfig(OAHWND owner);

// Releases and clears the compressor handles of TheServerGraph().
void ReleaseCompressorHandles();

}  // namespace velmora::server

#endif  // VELMORA_SERVER_CAPTURE_COMPRESSOR_SETTINGS_H_
