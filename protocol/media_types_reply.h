// MediaTypesReply: the server's answer to a MediaTypesRequest, carrying its video and audio
// media types: the video record (72 bytes), its format block, the audio record, its format
// block; 144 bytes plus both cbFormat. A stream the server does not have is 72 zero bytes.
//
// The server assembles it in its 10000-byte datagram buffer; the client parses the first
// datagram that arrives after its request as the reply.
#ifndef VELMORA_PROTOCOL_MEDIA_TYPES_REPLY_H_
#define VELMORA_PROTOCOL_MEDIA_TYPES_REPLY_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/com/hresult.h"
#include "platform/media/media_type.h"

namespace velmora::protocol {

// Writes the reply for `video` and `audio` (pass a zeroed type for a missing stream) at the
// start of `out` and returns its length. Returns 0 when the reply would be longer than `out`
// or than DatagramMax, or when a type has a cbFormat but no pbFormat; what was written to
// `out` then means nothing.
size_t BuildMediaTypesReply(const AM_MEDIA_TYPE& video, const AM_MEDIA_TYPE& audio,
                            std::span<uint8_t> out);

// Parses a reply. S_OK: *video and *audio hold the two records, each with its own copy of its
// format block (task memory, pbFormat null when cbFormat is 0) and a null pUnk; the caller
// frees them with FreeMediaType. Bytes after the audio format block are ignored. Failures,
// after which both are zeroed and own nothing: E_INVALIDARG when the datagram is too short for
// the records and the format blocks they announce, E_OUTOFMEMORY, E_POINTER for a null output.
// The majortypes are not judged: whether a stream is present is the caller's decision.
HRESULT ParseMediaTypesReply(std::span<const uint8_t> datagram, AM_MEDIA_TYPE* video,
                             AM_MEDIA_TYPE* audio);

}  // namespace velmora::protocol

#endif  // VELMORA_PROTOCOL_MEDIA_TYPES_REPLY_H_
