// The UDP ports another process on this machine has open, found the way netstat finds them:
// the socket inodes among /proc/<pid>/fd, looked up in /proc/<pid>/net/udp. A test uses it to
// aim datagrams at a viewer whose socket the system bound to an ephemeral port at its first
// send. Linux only; IPv4 sockets only.
#ifndef VELMORA_TESTS_TESTING_UDP_PORTS_H_
#define VELMORA_TESTS_TESTING_UDP_PORTS_H_

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace velmora::testing {

// The local ports (host byte order) of the IPv4 UDP sockets that process `pid` holds, in
// ascending order; empty when it holds none, has ended, or /proc cannot be read.
inline std::vector<uint16_t> UdpPortsOf(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc / "fd", error)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
    // "socket:[12345]"
    if (!unreadable && target.starts_with("socket:[") && target.ends_with("]")) {
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  std::set<uint16_t> ports;
  std::ifstream table(proc / "net" / "udp");
  std::string line;
  std::getline(table, line);  // the column titles
  // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout
  // inode ...", the local address as hex "0100007F:C350".
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    const size_t colon = local.find(':');
    if (colon == std::string::npos || !inodes.count(inode)) continue;
    ports.insert(static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
  }
  return {ports.begin(), ports.end()};
}

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_TESTING_UDP_PORTS_H_
