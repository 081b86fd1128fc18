// This machine's name and IPv4 addresses, and the lookup of a host name's IPv4 address.
//
// Lookups may block for as long as the system resolver takes. Any thread; no state is kept.
#ifndef VELMORA_PLATFORM_NET_HOST_H_
#define VELMORA_PLATFORM_NET_HOST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::net {

// The machine's host name (gethostname); nullopt on failure.
std::optional<std::string> LocalHostName();

// The first IPv4 address (network byte order) that the resolver gives for `name`, a host name
// or dotted address text; nullopt when there is none or `name` is null or empty.
std::optional<uint32_t> ResolveHostName(const char* name);

// The IPv4 addresses (network byte order) of the interfaces that are up, loopback included, in
// the system's order; empty on failure.
std::vector<uint32_t> LocalIpv4Addresses();

}  // namespace velmora::net

#endif  // VELMORA_PLATFORM_NET_HOST_H_
