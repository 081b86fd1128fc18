#include "server/app/address_list.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/net/host.h"

namespace velmora::server {
namespace {

// Every IPv4 address of `name`, in the resolver's order.
std::vector<uint32_t> HostAddresses(const std::string& name) {
  std::vector<uint32_t> addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // An empty name or a failed lookup yields an empty list.
  if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    // s_addr stays in network byte order, the form DottedAddress expects.
    addresses.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
  }
  freeaddrinfo(found);
  return addresses;
}

}  // namespace

std::string DottedAddress(uint32_t networkOrder) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&networkOrder);
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

std::vector<std::string> BindAddressChoices() {
  std::vector<std::string> choices = {"0.0.0.0"};
  auto add = [&choices](uint32_t address) {
    std::string text = DottedAddress(address);
    // Comparing by text lists an address only once when both the resolver and the interfaces
    // report it, or when it equals 0.0.0.0.
    if (std::find(choices.begin(), choices.end(), text) == choices.end()) {
      choices.push_back(std::move(text));
    }
  };
  const std::optional<std::string> host = net::LocalHostName();
  if (host) {
    for (uint32_t address : HostAddresses(*host)) add(address);
  }
  for (uint32_t address : net::LocalIpv4Addresses()) add(address);
  return choices;
}

}  // namespace velmora::server
