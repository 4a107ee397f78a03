#pragma once
// A crash (an access violation or any other fault the program does not handle) ends the
// process with exit code 125 after a FATAL line, as an unexpected failure does; never with 0,
// which would read as a normal stop. The POSIX and Windows back-ends are chosen in CMake.

namespace px::common {

// Installed by the program's entry before any thread starts.
void InstallCrashHandler();

}  // namespace px::common
