/*
 * Implements velmora-cast's capture mode on top of the server's process-wide state: the grabber
 * pair, the server graph and the server settings. Both entry points start the media layer, create
 * the grabber pair, then make a CaptureState and reset the graph before enumerating sources.
 * CaptureState's destructor releases everything on every later return path. ListCaptureDevices
 * prints what was enumerated and stops. RunCaptureBroadcast resolves the user's device and encoder
 * choices with Pick, prepares the compressors, builds and starts the capture graph, and hands the
 * pair's channel to WhileBroadcasting until a stop is requested.
 */
#include "tools/cast/capture_broadcast.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/media/gst/audio_renderer.h"
#include "platform/media/gst/media_layer.h"
#include "server/capture/audio_formats.h"
#include "server/capture/capture_graph.h"
#include "server/capture/compressor_settings.h"
#include "server/capture/grabber_pair.h"
#include "server/capture/server_graph.h"
#include "server/capture/server_settings.h"
#include "server/capture/source_lists.h"
#include "tools/cast/channel_report.h"
#include "tools/common/option_values.h"

namespace velmora::tools {
namespace {

// The settings dialog's controls have nothing to show here.
class NoControls : public server::CompressorControls {
 public:
  // PrepareVideoCompressor reports through these callbacks. Only whether quality is enabled is
  // kept, so that the run can refuse a --quality the compressor does not support.
  void EnableConfig(bool) override {}
  void EnableQuality(bool enabled) override { qualityEnabled = enabled; }
  void SetQualityPosition(int) override {}
  void SetQualityLabel(const std::string&) override {}
  bool qualityEnabled = false;
};

// What the process holds for the broadcast, released in the server program's order.
struct CaptureState {
  server::SourceLists lists;
  server::AudioFormatList formats;

  // The destructor releases the graph controls, the compressors, the format and source lists, then
  // the graph, its builder and finally the grabber pair. Each shared handle is set back to null
  // after release.
  ~CaptureState() {
    server::ReleaseGraphControls();
    server::ReleaseCompressorHandles();
    server::EmptyAudioFormatList(&formats);
    server::ReleaseSourceLists(&lists);
    server::ServerGraph& handles = server::TheServerGraph();
    if (handles.graph != nullptr) handles.graph->Release();
    handles.graph = nullptr;
    if (handles.builder != nullptr) handles.builder->Release();
    handles.builder = nullptr;
    server::DestroyGrabberPair(server::TheGrabberPair());
    server::TheGrabberPair() = nullptr;
  }
};

// The index in `items` of `choice` (an index, or a name compared without case); -1 for "none"
// and, when `choice` is empty, `fallback`. -2 when nothing matches.
int Pick(const std::vector<server::SourceItem>& items, const std::string& choice, int fallback) {
  // An empty choice means the option was not given. The caller passes the first device or -1 for
  // devices, and -1 for encoders.
  if (choice.empty()) return fallback;
  if (choice == "none") return -1;
  // An index is tried before a name. With three items, "2" gives 2, while "5" falls out of the
  // 0..2 range and is then compared as a name, giving -2 if no name matches. The empty check
  // avoids asking for the range 0..-1.
  int64_t index = 0;
  if (!items.empty() &&
      ParseWholeNumber(choice, 0, static_cast<int64_t>(items.size()) - 1, &index)) {
    return static_cast<int>(index);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (strcasecmp(items[i].name.c_str(), choice.c_str()) == 0) return static_cast<int>(i);
  }
  return -2;
}

// Shared by both entry points. On failure it prints the error itself, so callers just return 1.
bool StartLayer() {
  if (FAILED(StartMediaLayer())) {
    std::fprintf(stderr, "velmora-cast: the media layer cannot start\n");
    return false;
  }
  UseSilentAudioOutput(true);
  return true;
}

// The printed number is the same index that Pick accepts for a device or encoder option.
void PrintList(const char* title, const std::vector<server::SourceItem>& items) {
  std::printf("%s:\n", title);
  if (items.empty()) std::printf("  (none)\n");
  for (size_t i = 0; i < items.size(); ++i) std::printf("  %zu  %s\n", i, items[i].name.c_str());
}

}  // namespace

// The grabber pair is created before CaptureState, so the pair is destroyed along with everything
// else on each return.
int ListCaptureDevices() {
  if (!StartLayer()) return 1;
  server::TheGrabberPair() = server::CreateGrabberPair();
  CaptureState state;
  if (!server::ResetGraph()) {
    std::fprintf(stderr, "velmora-cast: cannot create a media graph\n");
    return 1;
  }
  server::EnumerateSources(&state.lists);
  PrintList("video devices", state.lists.videoDevices);
  PrintList("audio devices", state.lists.audioDevices);
  PrintList("video compressors", state.lists.videoCompressors);
  PrintList("audio compressors", state.lists.audioCompressors);
  // ListAudioFormats refills `state.formats` for each compressor in turn. An empty list prints
  // "(its own)". The numbers printed are the ones --audio-format indexes.
  for (size_t i = 0; i < state.lists.audioCompressors.size(); ++i) {
    server::ListAudioFormats(static_cast<int>(i), state.lists.audioCompressors, &state.formats);
    std::printf("audio formats of %zu (%s):\n", i, state.lists.audioCompressors[i].name.c_str());
    if (state.formats.items.empty()) std::printf("  (its own)\n");
    for (size_t f = 0; f < state.formats.items.size(); ++f) {
      std::printf("  %zu  %s\n", f, state.formats.items[f].description.c_str());
    }
  }
  return 0;
}

// The settings are filled before the graph is built. The port is stored as text and the source
// path is a fixed marker.
int RunCaptureBroadcast(const CastOptions& options, const volatile sig_atomic_t* stopRequested) {
  if (!StartLayer()) return 1;
  server::ServerSettings& settings = server::TheServerSettings();
  settings.bindAddress = options.bind;
  settings.port = std::to_string(options.port);
  settings.clientsPerRoute = options.clientsPerRoute;
  settings.routes = options.routes;
  settings.sourceMode = server::SourceMode::kCapture;
  settings.sourcePath = "<capture>";

  server::TheGrabberPair() = server::CreateGrabberPair();
  if (server::TheGrabberPair() == nullptr) {
    std::fprintf(stderr, "velmora-cast: cannot create the sample grabbers\n");
    return 1;
  }
  CaptureState state;
  if (!server::ResetGraph()) {
    std::fprintf(stderr, "velmora-cast: cannot create a media graph\n");
    return 1;
  }
  server::EnumerateSources(&state.lists);
  const server::SourceLists& lists = state.lists;
  const int video =
      Pick(lists.videoDevices, options.videoDevice, lists.videoDevices.empty() ? -1 : 0);
  const int audio =
      Pick(lists.audioDevices, options.audioDevice, lists.audioDevices.empty() ? -1 : 0);
  const int videoEncoder = Pick(lists.videoCompressors, options.videoEncoder, -1);
  const int audioEncoder = Pick(lists.audioCompressors, options.audioEncoder, -1);
  // Each row holds a reference to the option text so that a -2 result can name exactly what the
  // user asked for.
  const struct {
    int index;
    const char* what;
    const std::string& name;
  } picks[] = {{video, "video device", options.videoDevice},
               {audio, "audio device", options.audioDevice},
               {videoEncoder, "video encoder", options.videoEncoder},
               {audioEncoder, "audio encoder", options.audioEncoder}};
  for (const auto& pick : picks) {
    if (pick.index == -2) {
      std::fprintf(stderr, "velmora-cast: no %s '%s' (see --list-devices)\n", pick.what,
                   pick.name.c_str());
      return 1;
    }
  }
  // Both indices below zero means no device was given and none was enumerated, or both were set to
  // "none".
  if (video < 0 && audio < 0) {
    std::fprintf(stderr, "velmora-cast: neither a video nor an audio device to capture\n");
    return 1;
  }

  server::CaptureChoice choice;
  choice.videoDevice = video >= 0 ? lists.videoDevices[video].filter : nullptr;
  choice.audioDevice = audio >= 0 ? lists.audioDevices[audio].filter : nullptr;
  // A compressor is only used with its device. An encoder chosen for a missing device is silently
  // ignored.
  if (choice.videoDevice != nullptr && videoEncoder >= 0) {
    choice.videoCompressor = lists.videoCompressors[videoEncoder].filter;
    NoControls controls;
    if (!server::PrepareVideoCompressor(choice.videoCompressor, choice.videoDevice, &controls)) {
      std::fprintf(stderr, "velmora-cast: cannot create a media graph\n");
      return 1;
    }
    // A negative quality leaves the compressor's own setting. Any other value needs the control
    // that PrepareVideoCompressor enabled.
    if (options.quality >= 0) {
      if (!controls.qualityEnabled) {
        std::fprintf(stderr, "velmora-cast: %s has no quality setting\n",
                     lists.videoCompressors[videoEncoder].name.c_str());
        return 1;
      }
      server::SetQuality(options.quality, &controls);
    }
  }
  if (choice.audioDevice != nullptr && audioEncoder >= 0) {
    choice.audioCompressor = lists.audioCompressors[audioEncoder].filter;
    server::ListAudioFormats(audioEncoder, lists.audioCompressors, &state.formats);
    // The format index must fall inside the list just filled for this compressor, and its entry
    // must carry a media type.
    if (options.audioFormat >= 0) {
      if (static_cast<size_t>(options.audioFormat) >= state.formats.items.size() ||
          state.formats.items[options.audioFormat].type == nullptr) {
        std::fprintf(stderr, "velmora-cast: %s has no audio format %d (see --list-devices)\n",
                     lists.audioCompressors[audioEncoder].name.c_str(), options.audioFormat);
        return 1;
      }
      choice.audioFormat = state.formats.items[options.audioFormat].type;
    }
  }
  // Neither call's result is checked here. Failure shows up below as a missing playback control or
  // a missing channel.
  server::BuildCaptureGraph(choice);
  server::StartGraph(nullptr, nullptr);

  server::GrabberPair* pair = server::TheGrabberPair();
  if (server::TheServerGraph().control == nullptr) {
    std::fprintf(stderr, "velmora-cast: the graph offers no playback control\n");
    return 1;
  }
  // The channel exists only when broadcasting started. The message lists the three causes the
  // shown code cannot tell apart.
  if (pair->channel == nullptr) {
    std::fprintf(stderr,
                 "velmora-cast: broadcasting could not start on %s:%d (no stream connected, the "
                 "port is in use, or the address is not one of this machine)\n",
                 options.bind.c_str(), options.port);
    return 1;
  }
  // With both devices the names are joined by " and "; with one, only that name is printed. The
  // flush lets a parent reading the pipe see the line at once.
  std::printf(
      "broadcasting %s%s%s on %s:%d\n", video >= 0 ? lists.videoDevices[video].name.c_str() : "",
      video >= 0 && audio >= 0 ? " and " : "",
      audio >= 0 ? lists.audioDevices[audio].name.c_str() : "", options.bind.c_str(), options.port);
  std::fflush(stdout);

  // This call blocks until a stop is requested or the duration passes, and the run then returns 0.
  // CaptureState's destructor releases the graph and the grabbers afterwards.
  WhileBroadcasting(*pair->channel, options.routes, options.stats, options.durationSeconds,
                    stopRequested, {});
  return 0;
}

}  // namespace velmora::tools
