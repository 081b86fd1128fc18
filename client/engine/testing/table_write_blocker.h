// TableWriteBlocker: makes an open table file refuse writes while the object lives, so that a
// test can see what the client does when its sample table cannot store a sample.
//
// The descriptor that the table's stream holds on `path` is replaced (dup2) by a read-only
// descriptor of the same file: reads still work, every write fails as a full disk would make it
// fail. Destruction puts the original descriptor back. Linux only (it finds the descriptor
// through /proc/self/fd).
//
// Thread safety: create and destroy it while no other thread uses the table. The object owns the
// saved descriptor.
#ifndef VELMORA_CLIENT_ENGINE_TESTING_TABLE_WRITE_BLOCKER_H_
#define VELMORA_CLIENT_ENGINE_TESTING_TABLE_WRITE_BLOCKER_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::client::testing {

class TableWriteBlocker {
 public:
  explicit TableWriteBlocker(const std::string& path) {
    struct stat file;
    if (stat(path.c_str(), &file) != 0) return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
      const int fd = std::atoi(entry.path().filename().c_str());
      struct stat open;
      if (fstat(fd, &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino) {
        target_ = fd;
        break;
      }
    }
    if (target_ < 0) return;
    saved_ = dup(target_);
    const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (saved_ < 0 || readOnly < 0 || dup2(readOnly, target_) < 0) {
      if (readOnly >= 0) close(readOnly);
      target_ = -1;
      return;
    }
    close(readOnly);
  }
  ~TableWriteBlocker() {
    if (target_ >= 0) dup2(saved_, target_);
    if (saved_ >= 0) close(saved_);
  }
  TableWriteBlocker(const TableWriteBlocker&) = delete;
  TableWriteBlocker& operator=(const TableWriteBlocker&) = delete;

  // Whether the file's descriptor was found and replaced.
  bool blocking() const { return target_ >= 0; }

 private:
  int target_ = -1;  // the table stream's descriptor
  int saved_ = -1;   // a duplicate of the original, to put back
};

}  // namespace velmora::client::testing

#endif  // VELMORA_CLIENT_ENGINE_TESTING_TABLE_WRITE_BLOCKER_H_
