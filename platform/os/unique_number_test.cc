/*
 * Tests TakeUniqueNumber under a fresh $TMPDIR. The lock file is therefore new, while the per-user
 * semaphore keeps its count from earlier runs. Numbers must rise within one process. Eight forked
 * processes then take 2000 numbers each at the same moment; every number must be nonzero, each
 * child's list sorted and no number seen twice.
 */
#include "platform/os/unique_number.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/os/testing/scoped_tmpdir.h"

namespace velmora::os {
namespace {

class UniqueNumberTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tmpdir_.path().empty()); }

  testing::ScopedTmpdir tmpdir_;
};

TEST_F(UniqueNumberTest, NumbersRiseWithinAProcess) {
  std::optional<uint32_t> previous = TakeUniqueNumber();
  ASSERT_TRUE(previous);
  // The semaphore outlives the process, so the first number here is at least 1 rather than exactly
  // 1.
  EXPECT_GE(*previous, 1u);
  for (int i = 0; i < 100; ++i) {
    std::optional<uint32_t> next = TakeUniqueNumber();
    ASSERT_TRUE(next);
    EXPECT_GT(*next, *previous);
    previous = next;
  }
}

// Every child takes its numbers at the same moment as the others and writes them to its pipe;
// a number 0 in the stream stands for a failed call.
TEST_F(UniqueNumberTest, NoNumberIsHandedOutTwiceAcrossProcesses) {
  constexpr int kProcesses = 8;
  constexpr int kNumbersEach = 2000;

  int start[2];
  // The start pipe acts as a gate: nothing is written to it, and a child's read returns only at
  // EOF, once every write end is closed.
  ASSERT_EQ(pipe(start), 0);
  struct Child {
    pid_t pid;
    int numbers;  // read end of the child's pipe
  };
  std::vector<Child> children;
  for (int p = 0; p < kProcesses; ++p) {
    int numbers[2];
    ASSERT_EQ(pipe(numbers), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child closes its inherited write end, otherwise that copy alone would keep its own
      // read from ever reaching EOF.
      close(start[1]);
      close(numbers[0]);
      char go;
      (void)!read(start[0], &go, 1);  // returns at EOF, when the parent lets all start at once
      std::vector<uint32_t> taken(kNumbersEach);
      // A failed call is recorded as 0, a value no successful call returns because the count after
      // a post is at least 1.
      for (uint32_t& n : taken) n = TakeUniqueNumber().value_or(0);
      const char* data = reinterpret_cast<const char*>(taken.data());
      size_t left = taken.size() * sizeof(uint32_t);
      // write may accept only part of the buffer, so the loop continues until all 2000 × 4 = 8000
      // bytes are out.
      while (left > 0) {
        ssize_t written = write(numbers[1], data, left);
        // _exit ends the child without running the atexit handlers or static destructors it
        // inherited from the test process.
        if (written <= 0) _exit(1);
        data += written;
        left -= static_cast<size_t>(written);
      }
      _exit(0);
    }
    // The parent closes the child's write end so that its read below ends at EOF once the child
    // exits.
    close(numbers[1]);
    children.push_back({pid, numbers[0]});
  }
  // Closing both ends of the start pipe in the parent is what lets every child start at once.
  close(start[0]);
  close(start[1]);

  std::map<uint32_t, int> owner;  // number -> the child that got it
  int duplicates = 0;
  for (int p = 0; p < kProcesses; ++p) {
    std::vector<uint32_t> got;
    uint32_t buffer[512];
    ssize_t n;
    std::vector<char> bytes;
    // The stream is drained before waitpid, so a child cannot stay blocked on a full pipe while
    // the parent waits for it to exit.
    while ((n = read(children[p].numbers, buffer, sizeof buffer)) > 0) {
      bytes.insert(bytes.end(), reinterpret_cast<char*>(buffer),
                   reinterpret_cast<char*>(buffer) + n);
    }
    close(children[p].numbers);
    int status = 0;
    ASSERT_EQ(waitpid(children[p].pid, &status, 0), children[p].pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << p;
    ASSERT_EQ(bytes.size(), kNumbersEach * sizeof(uint32_t)) << "child " << p;
    got.resize(kNumbersEach);
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(got.data()));

    // Each later call in a child takes a larger count, so that child's own list must be sorted.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << "child " << p;
    for (uint32_t number : got) {
      ASSERT_NE(number, 0u) << "child " << p << " failed to take a number";
      if (!owner.emplace(number, p).second) ++duplicates;
    }
  }
  EXPECT_EQ(duplicates, 0);
  // With no duplicates and no failures, the map holds 8 × 2000 = 16000 numbers.
  EXPECT_EQ(owner.size(), static_cast<size_t>(kProcesses * kNumbersEach));
}

}  // namespace
}  // namespace velmora::os
