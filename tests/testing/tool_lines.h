// Readers for the once-a-second lines of the headless tools, so that end-to-end tests can follow
// a run as it goes: velmora-watch's "t=3s video=75 audio=150 duplicates=0 lost=0/0 ..." and
// velmora-cast --stats' "t=3s clients=[3 1] slots=... resends=... acks=...".
//
// A line's t counts from the child's own start, which comes after the test spawned it: a line
// with t at least one second past the test's own count since the spawn was printed after the
// moment the test counted.
#ifndef VELMORA_TESTS_TESTING_TOOL_LINES_H_
#define VELMORA_TESTS_TESTING_TOOL_LINES_H_

#include <cstdint>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testing/child_process.h"

namespace velmora::testing {

// One progress line of velmora-watch: seconds since it started, samples played and numbers
// skipped per stream.
struct WatchProgress {
  double seconds = 0;
  uint64_t video = 0;
  uint64_t audio = 0;
  uint64_t lostVideo = 0;
  uint64_t lostAudio = 0;

  uint64_t played() const { return video + audio; }
  uint64_t lost() const { return lostVideo + lostAudio; }
};

inline std::optional<WatchProgress> ParseWatchProgress(const std::string& line) {
  static const std::regex kLine(
      R"(^t=(\d+)s video=(\d+) audio=(\d+) duplicates=\d+ lost=(\d+)/(\d+) )");
  std::smatch match;
  if (!std::regex_search(line, match, kLine)) return std::nullopt;
  WatchProgress progress;
  progress.seconds = std::stod(match[1]);
  progress.video = std::stoull(match[2]);
  progress.audio = std::stoull(match[3]);
  progress.lostVideo = std::stoull(match[4]);
  progress.lostAudio = std::stoull(match[5]);
  return progress;
}

// One --stats line of velmora-cast: seconds since it started, the members of each route, and
// the slots sent again to a route that had not acknowledged them.
struct CastStats {
  double seconds = 0;
  std::vector<int> routeMembers;
  uint64_t resends = 0;

  int clients() const {
    int total = 0;
    for (int members : routeMembers) total += members;
    return total;
  }
};

inline std::optional<CastStats> ParseCastStats(const std::string& line) {
  static const std::regex kLine(R"(^t=(\d+)s clients=\[([\d ]*)\] slots=\d+ resends=(\d+) )");
  std::smatch match;
  if (!std::regex_search(line, match, kLine)) return std::nullopt;
  CastStats stats;
  stats.seconds = std::stod(match[1]);
  std::istringstream members(match[2].str());
  for (int count; members >> count;) stats.routeMembers.push_back(count);
  stats.resends = std::stoull(match[3]);
  return stats;
}

// Seconds since `since`, the moment the test spawned a child.
inline double SecondsSince(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The next progress line of a velmora-watch child that is stamped at least `seconds`; nullopt if
// none came within the child's patience.
inline std::optional<WatchProgress> WaitForProgress(ChildProcess& watch, double seconds) {
  std::optional<WatchProgress> found;
  watch.WaitForLine([&found, seconds](const std::string& line) {
    found = ParseWatchProgress(line);
    return found && found->seconds >= seconds;
  });
  return found && found->seconds >= seconds ? found : std::nullopt;
}

// A progress line printed after now, for a child spawned at `spawned`.
inline std::optional<WatchProgress> WaitForProgressAfterNow(ChildProcess& watch,
                                                            Clock::time_point spawned) {
  return WaitForProgress(watch, SecondsSince(spawned) + 1);
}

// The first progress line of a velmora-watch child at which both streams have played more than
// in `before`, by at least `more` samples each; nullopt if none came within the patience.
inline std::optional<WatchProgress> WaitForMorePlayed(ChildProcess& watch,
                                                      const WatchProgress& before, uint64_t more) {
  std::optional<WatchProgress> found;
  auto grown = [&] {
    return found && found->video >= before.video + more && found->audio >= before.audio + more;
  };
  watch.WaitForLine([&](const std::string& line) {
    found = ParseWatchProgress(line);
    return grown();
  });
  return grown() ? found : std::nullopt;
}

// Every --stats line velmora-cast printed so far.
inline std::vector<CastStats> AllCastStats(const std::string& out) {
  std::vector<CastStats> all;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (std::optional<CastStats> stats = ParseCastStats(line)) all.push_back(*stats);
  }
  return all;
}

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_TESTING_TOOL_LINES_H_
