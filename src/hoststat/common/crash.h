#pragma once
// A crash (an access violation or any other fault the program does not handle) ends the
// process with exit code 125 after a FATAL line, as an unexpected failure does; never with 0,
// which would read as a normal stop. Where the system's own end of a crashed process already
// says so (POSIX signals), the platform installs nothing.

namespace px::common {

// Installed by the program's entry before any thread starts.
void InstallCrashHandler();

namespace detail {
// The FATAL line and exit 125 for a fault with this code at this address.
[[noreturn]] void ReportCrash(unsigned code, const void* at);
}  // namespace detail

}  // namespace px::common
