// A fresh, empty temporary directory that stands in as $TMPDIR for the life of the object, so
// that a test's private folder, table files and lock file never touch the real one.
//
// The directory is made under the $TMPDIR (or /tmp) in force at construction; destruction puts
// the old $TMPDIR back and removes the directory with everything in it. Owned by one test on
// its main thread; $TMPDIR is process-wide, so no two may be alive at once.
#ifndef VELMORA_PLATFORM_OS_TESTING_SCOPED_TMPDIR_H_
#define VELMORA_PLATFORM_OS_TESTING_SCOPED_TMPDIR_H_

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace velmora::os::testing {

class ScopedTmpdir {
 public:
  ScopedTmpdir() {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_ = old;
    std::string base = (old != nullptr && *old != '\0') ? old : "/tmp";
    std::string pattern = base + "/velmora-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

  // The directory; empty if it could not be made.
  const std::string& path() const { return path_; }

 private:
  std::optional<std::string> old_;
  std::string path_;
};

}  // namespace velmora::os::testing

#endif  // VELMORA_PLATFORM_OS_TESTING_SCOPED_TMPDIR_H_
