/*
 * Holds the process's one ServerSettings in a function-local static, built on first use.
 */
#include "server/capture/server_settings.h"

namespace velmora::server {

ServerSettings& TheServerSettings() {
  static ServerSettings settings;
  return settings;
}

}  // namespace velmora::server
