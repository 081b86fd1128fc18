// StreamMediaType: a media type record as the client's filter keeps one for a stream, for
// tests: the major type given, an H.264 subtype and the video info format type, a format block
// of the given size filled with a pattern (none for size 0) and no pUnk. It owns its format
// block and frees it when it goes.
#ifndef VELMORA_CLIENT_PLAYBACK_TESTING_STREAM_MEDIA_TYPE_H_
#define VELMORA_CLIENT_PLAYBACK_TESTING_STREAM_MEDIA_TYPE_H_

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/task_memory.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_subtype.h"
#include "platform/media/media_type.h"

namespace velmora::client {

struct StreamMediaType {
  StreamMediaType(const GUID& majortype, ULONG formatSize) : type{} {
    type.majortype = majortype;
    type.subtype = MediaSubtypeFromFourcc(MakeFourcc('H', '2', '6', '4'));
    type.bFixedSizeSamples = 0;
    type.bTemporalCompression = 1;
    type.lSampleSize = 0;
    type.formattype = FORMAT_VideoInfo;
    if (formatSize > 0) {
      type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(formatSize));
      type.cbFormat = formatSize;
      for (ULONG i = 0; i < formatSize; ++i) type.pbFormat[i] = static_cast<BYTE>(i * 7 + 3);
    }
  }
  ~StreamMediaType() { FreeMediaType(type); }
  StreamMediaType(const StreamMediaType&) = delete;
  StreamMediaType& operator=(const StreamMediaType&) = delete;

  AM_MEDIA_TYPE type;
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_PLAYBACK_TESTING_STREAM_MEDIA_TYPE_H_
