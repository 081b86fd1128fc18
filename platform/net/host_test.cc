#include "platform/net/host.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/net/socket_address.h"

namespace velmora::net {
namespace {

// Reads the lowest byte in memory. In network byte order this is the first octet, 127 for a
// loopback address.
uint8_t FirstByte(uint32_t address) { return reinterpret_cast<const uint8_t*>(&address)[0]; }

TEST(HostTest, LocalHostNameIsNotEmpty) {
  std::optional<std::string> name = LocalHostName();
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
}

TEST(HostTest, ResolvesNamesAndAddressTextToIpv4) {
  std::optional<uint32_t> localhost = ResolveHostName("localhost");
  ASSERT_TRUE(localhost);
  EXPECT_EQ(FirstByte(*localhost), 127);

  EXPECT_EQ(ResolveHostName("127.0.0.5"), InetAddr("127.0.0.5"));
  EXPECT_FALSE(ResolveHostName(""));
  EXPECT_FALSE(ResolveHostName(nullptr));
}

bool LoopbackIsUp() {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return false;
  bool up = false;
  for (ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET &&
        (i->ifa_flags & IFF_LOOPBACK) != 0 && (i->ifa_flags & IFF_UP) != 0) {
      up = true;
    }
  }
  freeifaddrs(interfaces);
  return up;
}

TEST(HostTest, LocalAddressesIncludeLoopback) {
  // The test is skipped rather than failed when no IPv4 loopback is up, because LocalIpv4Addresses
  // lists only interfaces that are up.
  if (!LoopbackIsUp()) GTEST_SKIP() << "no loopback interface up";
  std::vector<uint32_t> addresses = LocalIpv4Addresses();
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), InetAddr("127.0.0.1")), addresses.end());
}

}  // namespace
}  // namespace velmora::net
