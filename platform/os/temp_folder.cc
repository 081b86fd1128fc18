#include "platform/os/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velmora::os {
namespace detail {

int OpenPrivateTempFolder(std::string* path) {
  const char* base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = "/tmp";
  std::string folder = base;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder != "/") folder += '/';
  const uid_t uid = geteuid();
  folder += "velmora-" + std::to_string(uid);

  const bool created = mkdir(folder.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return -1;
  // O_NOFOLLOW refuses a link in the last component; O_DIRECTORY anything but a directory.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // The umask may have taken bits from a folder we just made; ours must be exactly 0700.
  if (created) fchmod(fd, 0700);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    close(fd);
    return -1;
  }
  *path = std::move(folder);
  return fd;
}

}  // namespace detail

std::optional<std::string> PrivateTempFolder() {
  std::string path;
  int fd = detail::OpenPrivateTempFolder(&path);
  if (fd < 0) return std::nullopt;
  close(fd);
  return path;
}

}  // namespace velmora::os
