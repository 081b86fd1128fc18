#include "platform/os/unique_number.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/os/temp_folder.h"

namespace velmora::os {
namespace {

std::mutex semaphoreMutex;
sem_t* semaphore = nullptr;  // guarded by semaphoreMutex; opened once, never closed

// Releases the flock and closes the lock file when the call ends, on every path.
class LockFile {
 public:
  explicit LockFile(int fd) : fd_(fd) {}
  ~LockFile() {
    if (fd_ >= 0) close(fd_);  // closing drops the flock
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  bool Lock() {
    if (fd_ < 0) return false;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::optional<uint32_t> TakeUniqueNumber() {
  std::lock_guard guard(semaphoreMutex);
  if (semaphore == nullptr) {
    std::string name = "/VelmoraSemaphore-" + std::to_string(geteuid());
    sem_t* opened = sem_open(name.c_str(), O_CREAT, 0600, 0);
    if (opened == SEM_FAILED) return std::nullopt;
    semaphore = opened;
  }

  // The lock file is opened anew for every call: a flock belongs to the open file, and one
  // inherited across fork would let parent and child hold "exclusive" locks at the same time.
  std::string folderPath;
  int folder = detail::OpenPrivateTempFolder(&folderPath);
  if (folder < 0) return std::nullopt;
  LockFile lock(
      openat(folder, "unique-number.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  close(folder);
  if (!lock.Lock()) return std::nullopt;

  if (sem_post(semaphore) != 0) return std::nullopt;  // EOVERFLOW at the maximum count
  int count = 0;
  if (sem_getvalue(semaphore, &count) != 0 || count <= 0) return std::nullopt;
  return static_cast<uint32_t>(count);
}

}  // namespace velmora::os
