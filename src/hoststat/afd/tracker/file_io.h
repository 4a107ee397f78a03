#pragma once
// The few file operations of the fault tracker that must not be fooled by what others put in
// the shared directory: a link is never followed, and a file is never read past a limit.

#include <chrono>
#include <cstddef>
#include <string>

#include "base/error.h"

namespace px::tracker {

// Creates path afresh (an existing file or link of that name is removed first, never written
// through) with permissions rw-r----- and writes content to it.
Error WriteNewFile(const std::string& path, const std::string& content);

// The content of the regular file at path (not through a link), or an error when it is none,
// cannot be read or holds more than `limit` bytes.
Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit);

// The time path (itself, not a link's target) was last modified.
Result<std::chrono::system_clock::time_point> ModTime(const std::string& path);

}  // namespace px::tracker
