// The capture broadcast of velmora-cast: the server's capture graph built from its device and
// compressor lists as the settings dialog builds it (the compressor prepared with the video
// device, the frame rate and quality applied, the audio compressor's format chosen), then
// started without a window: the local display and playback are rendered silently.
#ifndef VELMORA_TOOLS_CAST_CAPTURE_BROADCAST_H_
#define VELMORA_TOOLS_CAST_CAPTURE_BROADCAST_H_

#include <signal.h>

#include "tools/cast/cast_options.h"

namespace velmora::tools {

// --list-devices: prints the four lists (and each audio compressor's formats) with their
// indices. Returns the exit code.
int ListCaptureDevices();

// Broadcasts the chosen devices until --duration passes or *stopRequested turns non-zero.
// Returns 0, or 1 with a message on stderr when a device or compressor named is not there or
// the broadcast cannot start.
int RunCaptureBroadcast(const CastOptions& options, const volatile sig_atomic_t* stopRequested);

}  // namespace velmora::tools

#endif  // VELMORA_TOOLS_CAST_CAPTURE_BROADCAST_H_
