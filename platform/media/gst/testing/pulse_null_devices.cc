/*
 * Runs a private pulseaudio daemon for a test and tears it down again. Start finds the program,
 * makes a temporary folder and spawns the daemon with an environment pointing into that folder. It
 * then polls the daemon's socket until a connection succeeds, and only then sets this process's
 * PULSE_SERVER. Kill, run by the destructor and by Start on a timeout, undoes these steps in
 * order: environment, process, folder. folder_, pid_ and environmentChanged_ record which steps
 * have happened, so Kill does nothing extra after a partial Start or a second call.
 */
#include "platform/media/gst/testing/pulse_null_devices.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::testing {
namespace {

// Bounds on waiting for the daemon; generous, as the machine may be slow and shared.
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kExitTimeout = std::chrono::seconds(10);
// How often the socket and the process are looked at while waiting for either.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// True when something listens on the Unix socket; the daemon counts as ready once this connects. A
// path as long as sun_path or longer is refused rather than cut, since the copy below includes the
// terminator.
bool Accepts(const std::string& socketPath) {
  sockaddr_un address = {};
  if (socketPath.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

// The last 2000 bytes of the daemon's log, for error messages; a shorter log comes back whole.
std::string LogTail(const std::string& path) {
  std::ifstream log(path);
  std::stringstream text;
  text << log.rdbuf();
  std::string all = text.str();
  constexpr size_t kTail = 2000;
  return all.size() > kTail ? all.substr(all.size() - kTail) : all;
}

}  // namespace

// Tries each PATH entry in order, falling back to /usr/bin:/bin when PATH is unset. With PATH
// "/opt/a::/usr/bin" it tries /opt/a/pulseaudio, skips the empty entry, then tries
// /usr/bin/pulseaudio. The result is a full path, which posix_spawn below needs because it does no
// search.
std::string PulseNullDevices::FindDaemon() {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty()) continue;
    const std::string candidate = directory + "/pulseaudio";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

PulseNullDevices::~PulseNullDevices() { Kill(); }

bool PulseNullDevices::Start() {
  const std::string daemon = FindDaemon();
  if (daemon.empty()) {
    error_ = "pulseaudio is not installed";
    return false;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-pulse-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so afterwards the string holds the folder's real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot make a temporary folder";
    return false;
  }
  // Recorded at once, so the destructor removes the folder even when a later step fails.
  folder_ = pattern;
  const std::string socketPath = folder_ + "/native";
  const std::string logPath = folder_ + "/log";
  std::filesystem::create_directories(folder_ + "/runtime");
  std::filesystem::create_directories(folder_ + "/config");
  std::filesystem::create_directories(folder_ + "/state");

  // The daemon's own environment: everything it keeps lives in the folder.
  std::vector<std::string> environment;
  // Keeps every variable except those replaced below and two dropped outright (PULSE_SERVER,
  // DBUS_SESSION_BUS_ADDRESS). The match includes the "=", so HOMEDIR is kept while HOME is not.
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry(*variable);
    bool replaced = false;
    for (const char* name : {"HOME=", "XDG_RUNTIME_DIR=", "PULSE_RUNTIME_PATH=", "XDG_CONFIG_HOME=",
                             "PULSE_STATE_PATH=", "PULSE_SERVER=", "DBUS_SESSION_BUS_ADDRESS="}) {
      if (entry.substr(0, std::strlen(name)) == name) replaced = true;
    }
    if (!replaced) environment.emplace_back(entry);
  }
  environment.push_back("HOME=" + folder_);
  environment.push_back("XDG_RUNTIME_DIR=" + folder_ + "/runtime");
  environment.push_back("PULSE_RUNTIME_PATH=" + folder_ + "/runtime");
  environment.push_back("XDG_CONFIG_HOME=" + folder_ + "/config");
  environment.push_back("PULSE_STATE_PATH=" + folder_ + "/state");

  const std::vector<std::string> arguments = {
      daemon,
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--use-pid-file=no",
      "--high-priority=no",
      "--realtime=no",
      "--log-target=stderr",
      // No default script: only these modules, so nothing probes for hardware or a bus.
      "-n",
      "--load=module-native-protocol-unix socket=" + socketPath + " auth-anonymous=1",
      "--load=module-null-sink",
      "--load=module-null-source",
  };
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  // posix_spawn rather than fork: the test process has GStreamer's threads.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The log gets stdout and, through the dup, stderr too, so it holds everything the daemon
  // prints.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, daemon.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    error_ = std::string("cannot start pulseaudio: ") + std::strerror(spawned);
    return false;
  }
  pid_ = pid;

  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!Accepts(socketPath)) {
    int status = 0;
    // A daemon that died is reaped here, and pid_ is cleared so Kill signals no reused pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "pulseaudio exited at start:\n" + LogTail(logPath);
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The log tail is read before Kill deletes the folder that holds it.
      error_ = "pulseaudio did not accept connections:\n" + LogTail(logPath);
      Kill();
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  server_ = "unix:" + socketPath;
  // The previous value is kept, including whether it was unset, so Kill can restore exactly that.
  if (const char* old = std::getenv("PULSE_SERVER")) savedServer_ = old;
  setenv("PULSE_SERVER", server_.c_str(), 1);
  environmentChanged_ = true;
  return true;
}

void PulseNullDevices::Kill() {
  if (environmentChanged_) {
    if (savedServer_) {
      setenv("PULSE_SERVER", savedServer_->c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
    environmentChanged_ = false;
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kExitTimeout;
    int status = 0;
    // waitpid returns 0 while the child runs; the loop ends on the reaped pid or on an error, and
    // after the deadline SIGKILL and a blocking wait leave no zombie.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    pid_ = -1;
  }
  if (!folder_.empty()) {
    // The error_code overload reports failure instead of throwing, which matters because this runs
    // from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}

}  // namespace velmora::testing
