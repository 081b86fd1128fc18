// The file broadcast of velmora-cast: the server's own file graph (both grabbers, the file
// rendered through them) started the way the server's main window starts it, but without a
// window: the renderers stay in the graph, silent (a null video surface, an audio output that
// needs no device) and still presenting by the clock, so that the file is broadcast in real
// time rather than at disk speed. With --no-playback the renderers are taken out again and the
// file source's own pacing keeps the real time (the cheapest way to broadcast a file).
#ifndef VELMORA_TOOLS_CAST_FILE_BROADCAST_H_
#define VELMORA_TOOLS_CAST_FILE_BROADCAST_H_

#include <signal.h>

#include "tools/cast/cast_options.h"

namespace velmora::tools {

// Broadcasts options.filePath until the file ends, --duration passes or *stopRequested turns
// non-zero. Returns the exit code: 0, or 1 with a message on stderr when the file cannot be
// played or the broadcast cannot start.
int RunFileBroadcast(const CastOptions& options, const volatile sig_atomic_t* stopRequested);

}  // namespace velmora::tools

#endif  // VELMORA_TOOLS_CAST_FILE_BROADCAST_H_
