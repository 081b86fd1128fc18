#include "platform/os/temp_table_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os/temp_folder.h"

namespace velmora::os {
namespace {

// Bounds the search for a free name, so a folder full of leftovers fails instead of looping.
constexpr uint32_t kMaxNameTries = 65536;

}  // namespace

std::optional<std::string> CreateTempTableFile(uint32_t number) {
  std::string folderPath;
  int folder = detail::OpenPrivateTempFolder(&folderPath);
  if (folder < 0) return std::nullopt;
  std::optional<std::string> result;
  for (uint32_t i = 0; i < kMaxNameTries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "VLM%X.tmp", number + i);  // wraps past 0xFFFFFFFF
    int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      result = folderPath + '/' + name;
      break;
    }
    if (errno != EEXIST) break;
  }
  close(folder);
  return result;
}

}  // namespace velmora::os
