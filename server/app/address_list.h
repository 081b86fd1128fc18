// The addresses the settings dialog offers for binding the broadcast socket: "0.0.0.0" (any)
// first, then the IPv4 addresses the local host name resolves to, in the resolver's order, then
// every other IPv4 address of this machine's interfaces that are up. On many systems the host
// name resolves only to 127.0.1.1, so the interfaces' own addresses are what a viewer on another
// machine can reach.
//
// Lookups may block for as long as the resolver takes; any thread.
#ifndef VELMORA_SERVER_APP_ADDRESS_LIST_H_
#define VELMORA_SERVER_APP_ADDRESS_LIST_H_

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::server {

// Dotted decimal text of an address in network byte order, each byte as "%d" with dots between.
std::string DottedAddress(uint32_t networkOrder);

// The list above, without repeats.
std::vector<std::string> BindAddressChoices();

}  // namespace velmora::server

#endif  // VELMORA_SERVER_APP_ADDRESS_LIST_H_
