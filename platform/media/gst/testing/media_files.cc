/*
 * Writes short synthetic media files for tests. A table maps each MediaKind to a name, an optional
 * video codec and audio codec, a muxer and an extension. MakeMediaFile builds one gst_parse_launch
 * description: a muxer named mux feeding a filesink, plus one test-source branch for each codec
 * present. The pipeline plays until end of stream, an error or the timeout, and is then set to
 * NULL. The path is returned only on end of stream; every failure prints to stderr and returns an
 * empty string.
 */
#include "platform/media/gst/testing/media_files.h"

#include <gst/gst.h>

#include <cstdio>
#include <string>

namespace velmora::testing {
namespace {

constexpr int kFramesPerSecond = 25;
constexpr int kAudioRate = 48000;
// 20 ms of audio per buffer, so the audio source ends with the video.
constexpr int kAudioBuffersPerSecond = 50;
// Encoding a few seconds of small pictures takes well under a second; the bound only guards
// against a pipeline that never ends.
constexpr GstClockTime kEncodeTimeout = 120 * GST_SECOND;

struct KindInfo {
  MediaKind kind;
  const char* name;
  const char* video;  // "h264", "mpeg4", "vp8", "theora" or nullptr
  const char* audio;  // "aac", "mp3", "vorbis", "opus" or nullptr
  const char* muxer;
  const char* extension;
};

constexpr KindInfo kKinds[] = {
    {MediaKind::kH264AacMp4, "H264AacMp4", "h264", "aac", "mp4mux", "mp4"},
    {MediaKind::kMpeg4Mp3Avi, "Mpeg4Mp3Avi", "mpeg4", "mp3", "avimux", "avi"},
    {MediaKind::kVp8VorbisWebm, "Vp8VorbisWebm", "vp8", "vorbis", "webmmux", "webm"},
    {MediaKind::kH264OnlyMp4, "H264OnlyMp4", "h264", nullptr, "mp4mux", "mp4"},
    {MediaKind::kVorbisOnlyOgg, "VorbisOnlyOgg", nullptr, "vorbis", "oggmux", "ogg"},
    {MediaKind::kH264AacTs, "H264AacTs", "h264", "aac", "mpegtsmux", "ts"},
    {MediaKind::kTheoraOpusOgg, "TheoraOpusOgg", "theora", "opus", "oggmux", "ogg"},
    {MediaKind::kOpusOnlyOgg, "OpusOnlyOgg", nullptr, "opus", "oggmux", "ogg"},
};

// A kind not in the table gives null, which the public functions turn into "Unknown", false or a
// failed file.
const KindInfo* Find(MediaKind kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind) return &info;
  }
  return nullptr;
}

bool HaveElement(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
}

// The encoder (and parser) part of the video branch, ending before the muxer.
std::string VideoEncoder(const std::string& codec) {
  if (codec == "h264") {
    // zerolatency turns off B-frames and look-ahead; the caps after the encoder keep it from
    // choosing a profile few decoders take.
    return "x264enc tune=zerolatency key-int-max=25 bitrate=500 ! video/x-h264,profile=main ! "
           "h264parse";
  }
  if (codec == "mpeg4") return "avenc_mpeg4 bitrate=500000 gop-size=25 ! mpeg4videoparse";
  if (codec == "vp8") return "vp8enc keyframe-max-dist=25 target-bitrate=500000 deadline=1";
  if (codec == "theora") return "theoraenc keyframe-force=25 bitrate=500";
  // An unknown codec gives an empty string, which MakeMediaFile reports as no encoder.
  return {};
}

std::string AacEncoder() {
  // The first installed AAC encoder in this order of preference is used; when none is installed,
  // the result is empty.
  for (const char* name : {"avenc_aac", "voaacenc", "fdkaacenc"}) {
    if (HaveElement(name)) return name;
  }
  return {};
}

std::string AudioEncoder(const std::string& codec) {
  if (codec == "aac") {
    std::string encoder = AacEncoder();
    return encoder.empty() ? std::string() : encoder + " ! aacparse";
  }
  if (codec == "mp3") return "lamemp3enc ! mpegaudioparse";
  if (codec == "vorbis") return "vorbisenc";
  if (codec == "opus") return "opusenc";
  return {};
}

}  // namespace

const char* MediaKindName(MediaKind kind) {
  const KindInfo* info = Find(kind);
  return info != nullptr ? info->name : "Unknown";
}

bool MediaKindHasVideo(MediaKind kind) {
  const KindInfo* info = Find(kind);
  return info != nullptr && info->video != nullptr;
}

bool MediaKindHasAudio(MediaKind kind) {
  const KindInfo* info = Find(kind);
  return info != nullptr && info->audio != nullptr;
}

std::string MakeMediaFile(MediaKind kind, const std::string& folder, int seconds, int width,
                          int height) {
  const KindInfo* info = Find(kind);
  if (info == nullptr || seconds <= 0 || width <= 0 || height <= 0) {
    std::fprintf(stderr, "MakeMediaFile: bad arguments\n");
    return {};
  }
  // For example, kH264AacMp4 written into "/tmp/x" for 2 s at 320x240 gives
  // "/tmp/x/H264AacMp4_2s_320x240.mp4".
  const std::string path = folder + "/" + info->name + "_" + std::to_string(seconds) + "s_" +
                           std::to_string(width) + "x" + std::to_string(height) + "." +
                           info->extension;

  // The muxer comes first, and each stream branch links into it by the name reference "mux."; the
  // queue before the muxer gives each branch its own thread, so one stream does not stall the
  // other.
  std::string description =
      std::string(info->muxer) + " name=mux ! filesink location=\"" + path + "\"";
  if (info->video != nullptr) {
    std::string encoder = VideoEncoder(info->video);
    if (encoder.empty()) {
      // A missing encoder fails here, before any pipeline is built.
      std::fprintf(stderr, "MakeMediaFile: no encoder for %s\n", info->video);
      return {};
    }
    // The ball moves every frame, so no two frames are the same.
    description +=
        " videotestsrc pattern=ball num-buffers=" + std::to_string(kFramesPerSecond * seconds) +
        " ! video/x-raw,format=I420,width=" + std::to_string(width) +
        ",height=" + std::to_string(height) + ",framerate=" + std::to_string(kFramesPerSecond) +
        "/1 ! " + encoder + " ! queue ! mux.";
  }
  if (info->audio != nullptr) {
    std::string encoder = AudioEncoder(info->audio);
    if (encoder.empty()) {
      std::fprintf(stderr, "MakeMediaFile: no encoder for %s\n", info->audio);
      return {};
    }
    // For example, 2 s gives 100 buffers of 48000 / 50 = 960 samples each, 96000 samples in all,
    // matching the 50 video frames.
    description += " audiotestsrc num-buffers=" + std::to_string(kAudioBuffersPerSecond * seconds) +
                   " samplesperbuffer=" + std::to_string(kAudioRate / kAudioBuffersPerSecond) +
                   " ! audio/x-raw,rate=" + std::to_string(kAudioRate) +
                   ",channels=2 ! audioconvert ! " + encoder + " ! queue ! mux.";
  }

  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) {
    std::fprintf(stderr, "MakeMediaFile: %s: %s\n", description.c_str(), error->message);
    g_error_free(error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return {};
  }
  // A null pipeline with no error reported is also a failure.
  if (pipeline == nullptr) return {};

  bool ok = false;
  // A failed change to PLAYING still falls through to the NULL state change and the unref below.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::fprintf(stderr, "MakeMediaFile: %s: cannot start\n", description.c_str());
  } else {
    GstBus* bus = gst_element_get_bus(pipeline);
    // Blocks until the first end-of-stream or error message, or until kEncodeTimeout passes; null
    // means the timeout passed.
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, kEncodeTimeout, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message == nullptr) {
      std::fprintf(stderr, "MakeMediaFile: %s: no end of stream in time\n", description.c_str());
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* bus_error = nullptr;
      gst_message_parse_error(message, &bus_error, nullptr);
      std::fprintf(stderr, "MakeMediaFile: %s: %s\n", description.c_str(),
                   bus_error != nullptr ? bus_error->message : "error");
      if (bus_error != nullptr) g_error_free(bus_error);
    } else {
      ok = true;
    }
    if (message != nullptr) gst_message_unref(message);
    gst_object_unref(bus);
  }
  // Going to NULL closes the file, so it is complete when we return.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  // A file may already exist at path after a failure; callers go by the empty return.
  return ok ? path : std::string();
}

}  // namespace velmora::testing
