/*
 * Both calls do nothing: starting always reports success.
 */
#include "platform/net/socket_layer.h"

namespace velmora::net {

bool StartSocketLayer() { return true; }

void StopSocketLayer() {}

}  // namespace velmora::net
