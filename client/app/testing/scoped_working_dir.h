// A fresh, empty directory that is the process's current directory for the life of the object,
// so that a test's "servers.txt" never touches a real one. Destruction goes back to the
// previous directory and removes the new one with everything in it.
//
// The current directory is process-wide: one alive at a time, on the test's main thread.
#ifndef VELMORA_CLIENT_APP_TESTING_SCOPED_WORKING_DIR_H_
#define VELMORA_CLIENT_APP_TESTING_SCOPED_WORKING_DIR_H_

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace velmora::client::testing {

class ScopedWorkingDir {
 public:
  ScopedWorkingDir() {
    std::error_code error;
    previous_ = std::filesystem::current_path(error);
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velmora-cwd-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    std::filesystem::current_path(path_, error);
  }
  ~ScopedWorkingDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

  // The directory; empty if it could not be made.
  const std::string& path() const { return path_; }

  // Writes `bytes` to `name` in the directory, as they stand.
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
  }
  // The bytes of `name` in the directory; empty when it is missing.
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const {
    std::error_code error;
    return std::filesystem::exists(path_ + "/" + name, error);
  }

 private:
  std::filesystem::path previous_;
  std::string path_;
};

}  // namespace velmora::client::testing

#endif  // VELMORA_CLIENT_APP_TESTING_SCOPED_WORKING_DIR_H_
