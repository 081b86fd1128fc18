// Helpers for end-to-end tests that run the programs as real processes: a child process with
// its output on pipes (and, if asked, a cap on the size of the files it writes), a free loopback
// port, and the table files a child left in its private temporary folder.
#ifndef VELMORA_TESTS_TESTING_CHILD_PROCESS_H_
#define VELMORA_TESTS_TESTING_CHILD_PROCESS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket_address.h"
#include "platform/net/testing/loopback.h"
#include "platform/net/udp_socket.h"

extern char** environ;

namespace velmora::testing {

using Clock = std::chrono::steady_clock;

// Only stops a broken test from hanging; nothing waits this long when things work.
inline constexpr auto kPatience = std::chrono::seconds(30);

// A loopback port that was free a moment ago (host byte order): a probe socket is bound to port
// 0, its port read, and the socket closed again.
inline uint16_t FreeLoopbackPort() {
  std::unique_ptr<net::UdpSocket> probe = net::testing::BoundLoopbackSocket();
  if (!probe) return 0;
  std::optional<net::SocketAddress> local = probe->LocalAddress();
  return local ? ntohs(local->port) : 0;
}

inline size_t CountLines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A child's exit code from its wait status; -1 when it has not ended or ended by a signal.
inline int ExitCode(std::optional<int> status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The table files in the child's private temporary folder, $TMPDIR/velmora-<uid>.
inline std::vector<std::string> TableFilesIn(const std::string& tmpdir) {
  std::vector<std::string> found;
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::path(tmpdir) / ("velmora-" + std::to_string(getuid()));
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("VLM") && name.ends_with(".tmp")) found.push_back(name);
  }
  return found;
}

// What a child gets besides its arguments.
struct ChildLimits {
  // RLIMIT_FSIZE of the child, set before it runs, with SIGXFSZ ignored: a write that would
  // grow a file past this many bytes fails with EFBIG, as on a full disk, instead of killing it.
  std::optional<rlim_t> fileSizeLimit;
};

// One run of a program with its stdout and stderr on pipes, stdin from /dev/null, and the
// environment of the test. The destructor kills and reaps a child that is still there.
class ChildProcess {
 public:
  ChildProcess(const char* program, const std::vector<std::string>& args,
               const ChildLimits& limits = {}) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    std::vector<std::string> argv_strings = {program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (limits.fileSizeLimit) {
      pid_ = ForkWithLimits(program, argv.data(), out[1], err[1], limits);
    } else {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      posix_spawn_file_actions_adddup2(&actions, err[1], 2);
      if (posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
      posix_spawn_file_actions_destroy(&actions);
    }
    close(out[1]);
    close(err[1]);
    stdout_.fd = out[0];
    stderr_.fd = err[0];
    fcntl(stdout_.fd, F_SETFL, O_NONBLOCK);
    fcntl(stderr_.fd, F_SETFL, O_NONBLOCK);
  }

  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
    if (stdout_.fd >= 0) close(stdout_.fd);
    if (stderr_.fd >= 0) close(stderr_.fd);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void Signal(int signal) {
    if (pid_ > 0 && !status_) kill(pid_, signal);
  }

  // Waits for the child to end and returns its wait status; nullopt if it runs on past the
  // patience. Output keeps being read meanwhile, so a chatty child never blocks on a full pipe.
  std::optional<int> WaitExit() {
    const auto deadline = Clock::now() + kPatience;
    while (!status_) {
      int status;
      const pid_t reaped = waitpid(pid_, &status, WNOHANG);
      if (reaped == pid_) {
        status_ = status;
        break;
      }
      if (reaped < 0 || Clock::now() >= deadline) break;
      // With both pipes at their end only the reaping is left to wait for.
      if (!ReadOutput(10)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (status_) {
      while (ReadOutput(0)) {
      }
    }
    return status_;
  }

  // Reads stdout until a whole line satisfies `wanted` and returns it; nullopt if none came
  // before the patience ran out or stdout ended.
  std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& wanted) {
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
      for (size_t end; (end = stdout_.text.find('\n', scanned_)) != std::string::npos;) {
        const std::string line = stdout_.text.substr(scanned_, end - scanned_);
        scanned_ = end + 1;
        if (wanted(line)) return line;
      }
      if (Clock::now() >= deadline || !ReadOutput(100)) return std::nullopt;
    }
  }

  const std::string& out() const { return stdout_.text; }
  const std::string& err() const { return stderr_.text; }

 private:
  struct Stream {
    int fd = -1;
    bool ended = false;
    std::string text;
  };

  // posix_spawn cannot set resource limits, so a limited child is forked and sets them itself.
  // Between fork and exec it makes only async-signal-safe calls: the test runs other threads.
  static pid_t ForkWithLimits(const char* program, char* const* argv, int out, int err,
                              const ChildLimits& limits) {
    const pid_t pid = fork();
    if (pid != 0) return pid < 0 ? -1 : pid;
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    const rlimit fileSize = {*limits.fileSizeLimit, *limits.fileSizeLimit};
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0 || sigaction(SIGXFSZ, &ignore, nullptr) != 0) {
      _exit(127);
    }
    execve(program, argv, environ);
    _exit(127);
  }

  // Waits up to `timeoutMs` for output and takes what there is. False when both pipes ended.
  bool ReadOutput(int timeoutMs) {
    std::array<pollfd, 2> fds = {};
    nfds_t count = 0;
    for (Stream* stream : {&stdout_, &stderr_}) {
      if (stream->fd >= 0 && !stream->ended) fds[count++] = {stream->fd, POLLIN, 0};
    }
    if (count == 0) return false;
    if (poll(fds.data(), count, timeoutMs) <= 0) return true;
    for (Stream* stream : {&stdout_, &stderr_}) {
      if (stream->fd < 0 || stream->ended) continue;
      char buffer[4096];
      for (;;) {
        const ssize_t got = read(stream->fd, buffer, sizeof buffer);
        if (got > 0) {
          stream->text.append(buffer, static_cast<size_t>(got));
          continue;
        }
        if (got == 0 || errno != EAGAIN) stream->ended = true;
        break;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  std::optional<int> status_;  // set once reaped
  Stream stdout_;
  Stream stderr_;
  size_t scanned_ = 0;  // stdout bytes already offered to WaitForLine
};

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_TESTING_CHILD_PROCESS_H_
