#pragma once
// The single-instance lock: an exclusive byte-range lock on a file kept open for the life of the
// process. The system releases it when the process ends, however it ends, so a crashed agent
// never leaves a stale lock behind.

#include <chrono>
#include <string>

#include "base/error.h"

namespace px::sys::locking {

// The text of the failure when another process holds the lock; its code is kUnavailable.
inline constexpr char kCannotLock[] = "Cannot lock file";

// True when err says that another process holds the lock, as opposed to a failure to create,
// open or lock the file for another reason (a directory in its place, no free inodes).
inline bool HeldByAnother(const Error& err) { return err.code() == ErrorCode::kUnavailable; }

// Takes the lock on dir/name (created with permissions 0400 when absent) and keeps the file
// open for the rest of the process. The open error, or kCannotLock when another process holds
// the lock. A directory that cannot be created ends the process through the fatal log; every
// level of it that is created gets permissions 0755, whatever the umask.
Error LockProcess(const std::string& dir, const std::string& name);

// The lock itself, on an explicit path, without the process-wide handle: for tests.
Error LockPath(const std::string& path, bool keepOpen);

// What CheckLock found.
enum class LockCheck {
  kHeld,     // the path still names the held file (or no lock was taken)
  kRetaken,  // the file was deleted or replaced; the lock is held again on a new file
  kLost,     // the file was deleted or replaced and the lock could not be taken again
};
struct LockCheckResult {
  LockCheck Outcome = LockCheck::kHeld;
  Error Err;  // why kLost, or why the path could not be examined (the lock is kept then)
};

// Checks that the lock path still names the file this process holds. A file deleted under the
// agent (a temporary-file cleaner) would let a second agent for the same host start, so the
// lock is taken again on a new file at the path; the old handle is then closed.
LockCheckResult CheckLock();

// Runs CheckLock every `every` for good, logging what it finds; when another process holds the
// lock on the new file, that agent runs for this host: this one logs so and ends with code 5.
[[noreturn]] void WatchLock(std::chrono::milliseconds every);

}  // namespace px::sys::locking
