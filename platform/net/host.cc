/*
 * Wraps POSIX host calls: gethostname for the name, getaddrinfo restricted to IPv4 for lookups,
 * and getifaddrs for the addresses of interfaces that are up. Each function frees what the system
 * allocated before returning.
 */
#include "platform/net/host.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::net {

std::optional<std::string> LocalHostName() {
  char name[256] = {};
  // gethostname may leave a cut-off name unterminated; the last byte stays 0.
  if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

std::optional<uint32_t> ResolveHostName(const char* name) {
  if (name == nullptr || *name == '\0') return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Asking for one socket type keeps getaddrinfo from listing each address once per socket type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
  std::optional<uint32_t> address;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
      // s_addr is copied as stored, so the result stays in network byte order.
      address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(found);
  return address;
}

std::vector<uint32_t> LocalIpv4Addresses() {
  std::vector<uint32_t> addresses;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return addresses;
  for (ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0) continue;
    addresses.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(interfaces);
  return addresses;
}

}  // namespace velmora::net
