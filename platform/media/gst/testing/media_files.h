// Media files for tests, made at test time by a GStreamer encoding pipeline, so that no sample
// file is kept in the tree. Each kind is one container with its codecs; the video is a moving
// test pattern (every frame differs), the audio a sine tone. Video has a key frame every second
// (25 frames at 25 fps), no B-frames, and every frame stays well under 100 000 bytes.
//
// Stateless functions; callable from any thread once GStreamer is initialised.
#ifndef VELMORA_PLATFORM_MEDIA_GST_TESTING_MEDIA_FILES_H_
#define VELMORA_PLATFORM_MEDIA_GST_TESTING_MEDIA_FILES_H_

#include <string>

namespace velmora::testing {

enum class MediaKind {
  kH264AacMp4,     // H.264 main profile + AAC in MP4
  kMpeg4Mp3Avi,    // MPEG-4 part 2 + MP3 in AVI
  kVp8VorbisWebm,  // VP8 + Vorbis in WebM
  kH264OnlyMp4,    // H.264 alone in MP4
  kVorbisOnlyOgg,  // Vorbis alone in Ogg
  kH264AacTs,      // H.264 + AAC in MPEG-TS
  kTheoraOpusOgg,  // Theora + Opus in Ogg
  kOpusOnlyOgg,    // Opus alone in Ogg
};

// Every kind, for table-driven tests.
inline constexpr MediaKind kAllMediaKinds[] = {
    MediaKind::kH264AacMp4,    MediaKind::kMpeg4Mp3Avi,   MediaKind::kVp8VorbisWebm,
    MediaKind::kH264OnlyMp4,   MediaKind::kVorbisOnlyOgg, MediaKind::kH264AacTs,
    MediaKind::kTheoraOpusOgg, MediaKind::kOpusOnlyOgg,
};

// A name usable in test names ("H264AacMp4").
const char* MediaKindName(MediaKind kind);

// Whether the kind has a video stream and an audio stream.
bool MediaKindHasVideo(MediaKind kind);
bool MediaKindHasAudio(MediaKind kind);

// Writes a file of `kind` lasting `seconds` (25 fps video of width x height, 48 kHz stereo
// audio) into `folder` and returns its path. On failure (missing encoder, pipeline error,
// no end within a generous bound) returns an empty string and says why on stderr.
std::string MakeMediaFile(MediaKind kind, const std::string& folder, int seconds = 3,
                          int width = 320, int height = 240);

}  // namespace velmora::testing

#endif  // VELMORA_PLATFORM_MEDIA_GST_TESTING_MEDIA_FILES_H_
