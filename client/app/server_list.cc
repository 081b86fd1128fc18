#include "client/app/server_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace velmora::client {
namespace {

// Links followed at most when finding the file a save replaces, as the kernel's own limit.
constexpr int kMaxLinks = 40;
// Names tried for the new file before a save gives up.
constexpr int kMaxTemporaryNames = 100;

// The file that `path` stands for once links are followed (a dangling link gives its target).
std::filesystem::path FileBehindLinks(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) break;
    std::filesystem::path target = std::filesystem::read_symlink(current, error);
    if (error) break;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return current;
}

bool WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<std::string> ReadServerList(const std::string& path) {
  std::vector<std::string> entries;
  // Non-blocking, so that a pipe or device put there cannot stall the dialog; only a regular
  // file is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return entries;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return entries;
  }
  std::string line;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '\n' || c == '\r') {
        if (!line.empty()) entries.push_back(std::move(line));
        line.clear();
      } else {
        line.push_back(c);
      }
    }
  }
  if (!line.empty()) entries.push_back(std::move(line));
  close(fd);
  return entries;
}

bool WriteServerList(const std::string& path, const std::vector<std::string>& entries) {
  const std::filesystem::path target = FileBehindLinks(path);
  struct stat existing;
  const bool exists = stat(target.c_str(), &existing) == 0;
  // Something other than a file there is not ours to replace.
  if (exists && !S_ISREG(existing.st_mode)) return false;

  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kMaxTemporaryNames && fd < 0; ++attempt) {
    temporary = folder / ("." + target.filename().string() + "." + std::to_string(getpid()) + "." +
                          std::to_string(attempt) + ".tmp");
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  std::string text;
  for (const std::string& entry : entries) {
    text += entry;
    text += '\n';
  }
  bool ok = WriteAll(fd, text);
  if (ok && exists) ok = fchmod(fd, existing.st_mode & 07777) == 0;
  // On disk before it takes the old file's place, so that a crash leaves one or the other.
  if (ok) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok) ok = rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

std::string FormatServerEntry(const ServerFields& server) {
  std::string entry = server.host + ":" + server.port;
  if (!server.label.empty()) entry += "(" + server.label + ")";
  return entry;
}

std::optional<ServerFields> ParseServerEntry(std::string_view entry) {
  const size_t colon = entry.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  ServerFields server;
  server.host = std::string(entry.substr(0, colon));
  const std::string_view rest = entry.substr(colon + 1);
  const size_t paren = rest.find('(');
  if (paren == std::string_view::npos) {
    server.port = std::string(rest);
    return server;
  }
  server.port = std::string(rest.substr(0, paren));
  std::string_view label = rest.substr(paren + 1);
  if (!label.empty()) label.remove_suffix(1);
  server.label = std::string(label);
  return server;
}

std::string CutText(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  const auto continuation = [&](size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;  // 10xxxxxx
  };
  // Back off to the start of the sequence that was cut; a UTF-8 sequence has at most three
  // continuation bytes, so text that is no UTF-8 is cut where the limit falls.
  size_t end = maxBytes;
  while (end > 0 && maxBytes - end < 3 && continuation(end)) --end;
  if (continuation(end)) end = maxBytes;
  return std::string(text.substr(0, end));
}

ServerFields CutToFieldLimits(const ServerFields& server) {
  return {CutText(server.host, kMaxHostLength), CutText(server.port, kMaxPortLength),
          CutText(server.label, kMaxLabelLength)};
}

}  // namespace velmora::client
