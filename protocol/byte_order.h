// Little-endian loads and stores of the protocol's integers, independent of the host's order
// and of alignment. Callers check the bounds; these touch exactly 2 or 4 bytes.
#ifndef VELMORA_PROTOCOL_BYTE_ORDER_H_
#define VELMORA_PROTOCOL_BYTE_ORDER_H_

#include <cstdint>

namespace velmora::protocol {

constexpr uint16_t LoadLittleEndian16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

constexpr uint32_t LoadLittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

constexpr void StoreLittleEndian16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

constexpr void StoreLittleEndian32(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace velmora::protocol

#endif  // VELMORA_PROTOCOL_BYTE_ORDER_H_
