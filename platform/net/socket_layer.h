// Start-up and clean-up of the socket layer. The programs call them around their use of
// sockets, in pairs; BSD sockets need neither, so both do nothing here.
#ifndef VELMORA_PLATFORM_NET_SOCKET_LAYER_H_
#define VELMORA_PLATFORM_NET_SOCKET_LAYER_H_

namespace velmora::net {

// Always succeeds (returns true).
bool StartSocketLayer();

void StopSocketLayer();

}  // namespace velmora::net

#endif  // VELMORA_PLATFORM_NET_SOCKET_LAYER_H_
