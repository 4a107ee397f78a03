#pragma once
// The single-instance lock: an exclusive byte-range lock on a file kept open for the life of the
// process. The system releases it when the process ends, however it ends, so a crashed agent
// never leaves a stale lock behind.

#include <string>

#include "base/error.h"

namespace px::sys::locking {

// Takes the lock on dir/name (created with permissions 0400 when absent) and keeps the file
// open for the rest of the process. The open error, or "Cannot lock file" when another process
// holds the lock. A directory that cannot be created ends the process through the fatal log.
Error LockProcess(const std::string& dir, const std::string& name);

// The lock itself, on an explicit path, without the process-wide handle: for tests.
Error LockPath(const std::string& path, bool keepOpen);

}  // namespace px::sys::locking
