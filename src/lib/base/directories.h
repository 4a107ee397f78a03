#pragma once

#include <string>
#include <system_error>

namespace px {

// Creates dir (UTF-8) and every missing level above it, each with permissions 0755 whatever
// the umask (on Windows the new levels inherit their parent's access). Levels that exist
// already keep their permissions. A level that exists as something other than a directory
// fails.
std::error_code CreateDirectories(const std::string& dir);

// dir and name (both UTF-8) joined with the platform's separator, as a UTF-8 path. Built from
// UTF-8 explicitly: a path made of a plain string goes through the ANSI code page on Windows
// and comes back as other bytes.
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace px
