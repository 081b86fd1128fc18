// Encoded media made at test time for tests of the filters that take samples: a GStreamer
// encoder pipeline runs into an appsink, and its buffers come back as frames with stream times
// counted from 0, key frame marks, and the media type the caps mapping gives for them.
#ifndef VELMORA_PLATFORM_MEDIA_GST_TESTING_ENCODED_SAMPLES_H_
#define VELMORA_PLATFORM_MEDIA_GST_TESTING_ENCODED_SAMPLES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/media_type.h"
#include "platform/media/reference_time.h"

namespace velmora::testing {

struct EncodedFrame {
  std::vector<uint8_t> data;
  REFERENCE_TIME start = 0;  // from 0 at the first frame
  REFERENCE_TIME end = 0;
  bool keyFrame = false;
};

// One encoded stream; owns its media type's format block.
class EncodedStream {
 public:
  EncodedStream() = default;
  ~EncodedStream();
  EncodedStream(const EncodedStream&) = delete;
  EncodedStream& operator=(const EncodedStream&) = delete;
  EncodedStream(EncodedStream&& other) noexcept;

  AM_MEDIA_TYPE type = {};  // owned
  std::string caps;         // the encoder's caps, as text
  std::vector<EncodedFrame> frames;
};

// Runs `description` (gst_parse_launch syntax: a finite source, an encoder and whatever fixes
// its output's form) into an appsink and collects what comes out. False, with the reason in
// *error, when the pipeline cannot be built or fails, or its caps do not map to a media type.
bool EncodeStream(const std::string& description, EncodedStream* stream, std::string* error);

// Descriptions of the streams the tests use: `frames` pictures 320x240 at 30 frames per
// second, or `buffers` audio buffers of 1024 samples at 48 kHz stereo.
std::string H264Video(int frames);
std::string Vp8Video(int frames);
std::string MjpegVideo(int frames);
std::string I420Video(int frames);
std::string OpusAudio(int buffers);
std::string VorbisAudio(int buffers);
std::string AacAudio(int buffers);
std::string PcmAudio(int buffers);

// Whether every element named in `elements` (space separated factory names) is installed.
bool HaveElements(const std::string& elements);

}  // namespace velmora::testing

#endif  // VELMORA_PLATFORM_MEDIA_GST_TESTING_ENCODED_SAMPLES_H_
