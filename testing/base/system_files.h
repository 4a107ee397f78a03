#pragma once
// Files of the system that tests of file readers need, and the system's words for them.

#include <string>
#include <vector>

#include "testing/base/temp_dir.h"

namespace px::testing {

// Files that are not regular files and that a reader must refuse without waiting on them:
// on POSIX a FIFO that no one writes (made in dir) and a device without end (/dev/zero); on
// Windows the null device.
std::vector<std::string> NonRegularFiles(const TempDir& dir);

// The system's text for opening a file that does not exist in a directory that does.
std::string NoSuchFileText();

}  // namespace px::testing
