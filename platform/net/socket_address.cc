/*
 * Turns a null pointer into kInaddrNone before calling the system's inet_addr.
 */
#include "platform/net/socket_address.h"

#include <arpa/inet.h>

namespace velmora::net {

uint32_t InetAddr(const char* text) {
  if (text == nullptr) return kInaddrNone;
  return inet_addr(text);
}

}  // namespace velmora::net
