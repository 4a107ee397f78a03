#pragma once

#include <string>
#include <system_error>

namespace px {

// Creates dir (UTF-8) and every missing level above it, each with permissions 0755 whatever
// the umask (on Windows the new levels inherit their parent's access). Levels that exist
// already keep their permissions. A level that exists as something other than a directory
// fails.
std::error_code CreateDirectories(const std::string& dir);

}  // namespace px
