#include "platform/net/socket_address.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velmora::net {
namespace {

// An address in network byte order from its four bytes in wire order.
uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  uint32_t address;
  std::memcpy(&address, bytes, 4);
  return address;
}

TEST(InetAddrTest, ParsesEveryFormOfTheSystemCall) {
  struct Case {
    const char* text;
    uint32_t expected;
  };
  const Case cases[] = {
      {"127.0.0.1", Address(127, 0, 0, 1)},
      {"192.168.1.20", Address(192, 168, 1, 20)},
      {"0.0.0.0", Address(0, 0, 0, 0)},
      {"1.2.3", Address(1, 2, 0, 3)},  // last part fills 16 bits
      {"1.2.300", Address(1, 2, 1, 44)},
      {"10.65535", Address(10, 0, 255, 255)},  // last part fills 24 bits
      {"16909060", Address(1, 2, 3, 4)},       // one 32-bit number
      {"0x7f.1", Address(127, 0, 0, 1)},       // hex part
      {"0X7F.0.0.0x1", Address(127, 0, 0, 1)},
      {"010.0.0.1", Address(8, 0, 0, 1)},         // octal part
      {"1.2.3.4 and more", Address(1, 2, 3, 4)},  // text after white space is ignored
      {"255.255.255.255", kInaddrNone},           // indistinguishable from an error
      {"256.1.1.1", kInaddrNone},
      {"1.2.3.256", kInaddrNone},
      {"1.2.3.4.5", kInaddrNone},
      {"1.2.65536", kInaddrNone},
      {"08.1.1.1", kInaddrNone},  // 8 is no octal digit
      {"1..2.3", kInaddrNone},
      {"1.2.3.", kInaddrNone},
      {"a.b.c.d", kInaddrNone},
      {"localhost", kInaddrNone},
      {"-1.2.3.4", kInaddrNone},
      {"", kInaddrNone},
      {nullptr, kInaddrNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InetAddr(c.text), c.expected) << (c.text ? c.text : "(null)");
  }
}

}  // namespace
}  // namespace velmora::net
