// Numbers that no two calls of this user's processes receive twice, for naming temporary table
// files.
//
// The count lives in the POSIX named semaphore "/VelmoraSemaphore-<uid>" (created if absent with
// mode 0600 and count 0, one per user so that no other user can move it). Each call posts it by
// 1 and takes the count after the post (the previous count plus 1) as its number; the semaphore
// is never waited on, so numbers rise from 1 across calls and processes until the machine
// restarts. Posting and reading the count are two steps, so each call holds an exclusive flock
// on "unique-number.lock" in the private temporary folder (temp_folder.h) across both: processes
// that share that folder never read the same count. Processes with different $TMPDIR share the
// count but not the lock; their numbers may meet, but their files lie in different folders.
//
// The semaphore handle is opened at the first call and stays open for the life of the process.
// Thread safety: any thread; calls within one process are serialised by a mutex.
#ifndef VELMORA_PLATFORM_OS_UNIQUE_NUMBER_H_
#define VELMORA_PLATFORM_OS_UNIQUE_NUMBER_H_

#include <cstdint>
#include <optional>

namespace velmora::os {

// The next number (1 to 0x7fffffff); nullopt if the semaphore or the private folder cannot be
// used or the count has reached its maximum.
std::optional<uint32_t> TakeUniqueNumber();

}  // namespace velmora::os

#endif  // VELMORA_PLATFORM_OS_UNIQUE_NUMBER_H_
