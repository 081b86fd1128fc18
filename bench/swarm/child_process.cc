/*
 * Runs one program as a child through posix_spawn with its stdout and stderr sent to files, and
 * keeps its pid and, once reaped, its wait status. Running polls with WNOHANG and stores that
 * status. CpuSeconds, Stop and the destructor check the stored status, so a reaped pid is not
 * waited on again. Stop and WaitForLine both poll through Running. Output is never piped:
 * OutputLines, WaitForLine and ErrorText reread the whole files on each call.
 */
#include "bench/swarm/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace velmora::bench {

ChildProcess::~ChildProcess() {
  // Gives the child 5 s to act on SIGINT before SIGKILL, so an object leaving scope leaves no
  // unreaped child.
  if (pid_ > 0 && !status_) Stop(std::chrono::seconds(5));
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& outPath, const std::string& errPath) {
  outPath_ = outPath;
  errPath_ = errPath;
  std::vector<char*> argv;
  // The pointers borrow the strings' buffers, which only have to outlive the posix_spawn call; the
  // const_cast fits its char* array parameter.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC empties output left by an earlier run at the same path, so WaitForLine cannot match a
  // stale line.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn leaves pid_ at -1, which makes Running false, CpuSeconds 0 and Stop -1.
  if (failed != 0) pid_ = -1;
  return failed == 0;
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  // WNOHANG returns 0 while the child runs; once it has ended its status is kept, because a reaped
  // pid cannot be waited on again.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

double ChildProcess::CpuSeconds() const {
  if (pid_ <= 0 || status_) return 0;
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold spaces.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // The offset close + 2 skips the parenthesis and its space, so the first field read is field 3,
  // the state; 14 and 15 are utime and stime in clock ticks, e.g. 250 + 50 ticks at 100 per second
  // give 3.0 s.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int ChildProcess::Stop(std::chrono::milliseconds patience) {
  if (pid_ <= 0) return -1;
  if (!status_) {
    kill(pid_, SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Running reaps the child as soon as it ends, which sets status_ and ends the loop early.
    while (Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!status_) {
      kill(pid_, SIGKILL);
      int status = 0;
      // This blocking wait reaps the killed child, so status_ is set on every path to the return
      // below.
      waitpid(pid_, &status, 0);
      status_ = status;
    }
  }
  // A child ended by a signal, SIGKILL included, fails WIFEXITED and gives -1.
  return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

bool ChildProcess::WaitForLine(const std::string& prefix, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const std::string& line : OutputLines()) {
      if (line.starts_with(prefix)) return true;
    }
    // Output is checked before Running, so a matching line written just before the child ended
    // still counts.
    if (!Running() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<std::string> ChildProcess::OutputLines() const {
  std::vector<std::string> lines;
  std::ifstream out(outPath_);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

std::string ChildProcess::ErrorText() const {
  std::ifstream err(errPath_);
  return std::string((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
}

}  // namespace velmora::bench
