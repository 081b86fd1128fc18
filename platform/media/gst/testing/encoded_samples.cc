/*
 * Builds test stream descriptions from videotestsrc or audiotestsrc plus an encoder. EncodeStream
 * runs a description with an appsink appended and pulls samples until none comes. Each buffer
 * becomes an EncodedFrame with a copied payload, times rebased on the first timestamped buffer,
 * and a key frame flag. The first sample's caps become both the caps text and, through
 * MediaTypeFromCaps, the media type. HaveElements lets tests skip when a factory is missing.
 */
#include "platform/media/gst/testing/encoded_samples.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <sstream>
#include <utility>

#include "platform/media/gst/caps_mapping.h"
#include "platform/media/gst/graph_clock.h"

namespace velmora::testing {
namespace {

// Guards against an encoder pipeline that neither finishes nor fails.
constexpr GstClockTime kHangGuard = 120 * GST_SECOND;

std::string VideoSource(int frames, const char* format) {
  return "videotestsrc num-buffers=" + std::to_string(frames) + " ! video/x-raw,format=" + format +
         ",width=320,height=240,framerate=30/1";
}

std::string AudioSource(int buffers) {
  return "audiotestsrc samplesperbuffer=1024 num-buffers=" + std::to_string(buffers) +
         " ! audio/x-raw,rate=48000,channels=2";
}

}  // namespace

EncodedStream::~EncodedStream() { FreeMediaType(type); }

// The source is left holding an empty AM_MEDIA_TYPE, so only this object keeps the format block.
EncodedStream::EncodedStream(EncodedStream&& other) noexcept
    : type(std::exchange(other.type, AM_MEDIA_TYPE{})),
      caps(std::move(other.caps)),
      frames(std::move(other.frames)) {}

std::string H264Video(int frames) {
  return VideoSource(frames, "I420") +
         " ! x264enc tune=zerolatency key-int-max=15 ! video/x-h264,profile=baseline ! "
         "h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au";
}

std::string Vp8Video(int frames) {
  return VideoSource(frames, "I420") + " ! vp8enc deadline=1 keyframe-max-dist=15";
}

std::string MjpegVideo(int frames) { return VideoSource(frames, "I420") + " ! jpegenc"; }

std::string I420Video(int frames) { return VideoSource(frames, "I420"); }

std::string OpusAudio(int buffers) { return AudioSource(buffers) + " ! opusenc"; }

std::string VorbisAudio(int buffers) { return AudioSource(buffers) + " ! vorbisenc"; }

std::string AacAudio(int buffers) {
  return AudioSource(buffers) + " ! avenc_aac ! aacparse ! audio/mpeg,stream-format=raw";
}

std::string PcmAudio(int buffers) {
  // PCM needs no encoder: the fields extend AudioSource's caps filter to
  // audio/x-raw,rate=48000,channels=2,format=S16LE,layout=interleaved.
  return AudioSource(buffers) + ",format=S16LE,layout=interleaved";
}

bool HaveElements(const std::string& elements) {
  std::istringstream names(elements);
  std::string name;
  // Names are split on whitespace; an empty string has no names and gives true.
  while (names >> name) {
    GstElementFactory* factory = gst_element_factory_find(name.c_str());
    if (factory == nullptr) return false;
    gst_object_unref(factory);
  }
  return true;
}

bool EncodeStream(const std::string& description, EncodedStream* stream, std::string* error) {
  const std::string full = description + " ! appsink name=out sync=false";
  GError* parseError = nullptr;
  GstElement* pipeline = gst_parse_launch(full.c_str(), &parseError);
  // gst_parse_launch can return a pipeline together with a recoverable error; any error counts as
  // failure, and the partial pipeline is released.
  if (parseError != nullptr) {
    *error = parseError->message;
    g_error_free(parseError);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return false;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  bool ok = true;
  GstClockTime first = GST_CLOCK_TIME_NONE;
  GstCaps* caps = nullptr;
  // The loop ends when try_pull gives null: at end of stream, after an error, or after kHangGuard
  // with no sample. The bus check below tells an error from a clean end.
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kHangGuard)) {
    // Only the first sample's caps are kept; later caps changes do not alter the stream's type.
    if (caps == nullptr) caps = gst_caps_ref(gst_sample_get_caps(sample));
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    EncodedFrame frame;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      frame.data.assign(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
    }
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
      if (!GST_CLOCK_TIME_IS_VALID(first)) first = pts;
      // Encoders do not start at 0 (and audio encoders may start before their first input).
      frame.start = FromGstTime(pts > first ? pts - first : 0);
      const GstClockTime duration = GST_BUFFER_DURATION(buffer);
      // Without a duration the frame lasts one REFERENCE_TIME unit, so end stays after start.
      frame.end = frame.start + (GST_CLOCK_TIME_IS_VALID(duration) ? FromGstTime(duration) : 1);
    }
    frame.keyFrame = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    stream->frames.push_back(std::move(frame));
    gst_sample_unref(sample);
  }

  GstBus* bus = gst_element_get_bus(pipeline);
  // pop_filtered does not wait: only an error already posted is seen.
  if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* runError = nullptr;
    gst_message_parse_error(message, &runError, nullptr);
    *error = runError != nullptr ? runError->message : "pipeline error";
    if (runError != nullptr) g_error_free(runError);
    gst_message_unref(message);
    ok = false;
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);

  // A pipeline that ends cleanly but yields no buffer still fails.
  if (ok && caps == nullptr) {
    *error = "no buffers";
    ok = false;
  }
  if (ok) {
    gchar* text = gst_caps_to_string(caps);
    stream->caps = text;
    g_free(text);
    const HRESULT hr = MediaTypeFromCaps(caps, &stream->type);
    if (FAILED(hr)) {
      *error = "caps do not map: " + stream->caps;
      ok = false;
    }
  }
  if (caps != nullptr) gst_caps_unref(caps);
  return ok;
}

}  // namespace velmora::testing
