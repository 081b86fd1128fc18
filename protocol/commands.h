// The three one-byte datagrams a client sends to the server: MediaTypesRequest (asks for the
// server's two media types), JoinRequest (asks for a place in a route, or says "still here")
// and LeaveNotice (asks to be dropped). The server recognises them with ClassifyAtServer
// (datagram_kind.h).
#ifndef VELMORA_PROTOCOL_COMMANDS_H_
#define VELMORA_PROTOCOL_COMMANDS_H_

#include <array>
#include <cstdint>

#include "protocol/wire_format.h"

namespace velmora::protocol {

inline constexpr std::array<uint8_t, CommandSize> MediaTypesRequestDatagram = {
    MediaTypesRequestCommand};
inline constexpr std::array<uint8_t, CommandSize> JoinRequestDatagram = {JoinRequestCommand};
inline constexpr std::array<uint8_t, CommandSize> LeaveNoticeDatagram = {LeaveNoticeCommand};

}  // namespace velmora::protocol

#endif  // VELMORA_PROTOCOL_COMMANDS_H_
