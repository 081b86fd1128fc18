// ChildProcess: a program the benchmark starts (the broadcaster, the baseline server, real
// viewers), with its output in files, its CPU time read from /proc while it runs, and a stop
// that never hangs: SIGINT first, SIGKILL when it does not end in time.
//
// Ownership: the object owns the process; destruction stops it if it still runs.
#ifndef VELMORA_BENCH_SWARM_CHILD_PROCESS_H_
#define VELMORA_BENCH_SWARM_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmora::bench {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args`; stdout goes to `outPath`, stderr to `errPath`.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& outPath, const std::string& errPath);

  bool Running();

  // User + system CPU seconds so far; 0 once it has been reaped.
  double CpuSeconds() const;

  // SIGINT, then up to `patience` for it to end, then SIGKILL. Returns its exit code, or -1
  // when it was killed or ended by a signal.
  int Stop(std::chrono::milliseconds patience);

  // Waits until a line of its stdout starts with `prefix` or `limit` passes or it ends.
  bool WaitForLine(const std::string& prefix, std::chrono::milliseconds limit);

  // The lines of its stdout so far.
  std::vector<std::string> OutputLines() const;
  std::string ErrorText() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;  // once reaped
  std::string outPath_, errPath_;
};

}  // namespace velmora::bench

#endif  // VELMORA_BENCH_SWARM_CHILD_PROCESS_H_
