#pragma once
// What happens on a crash: a fault the program does not handle (an access violation and the
// like). On POSIX systems the signal ends the process and its exit status says so (never 0):
// nothing is installed. On Windows the fault would go to the system's error reporting (or to
// Wine's crash debugger, whose exit status can be 0): the report is called instead.

namespace px::platform {

// Called on the crashed thread with the fault's code and address; must end the process.
using CrashReport = void (*)(unsigned code, const void* at);

// Installed by the program's entry before any thread starts.
void InstallCrashHandler(CrashReport report);

}  // namespace px::platform
