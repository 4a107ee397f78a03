// A crash ends the process by its signal, which the exit status shows as such: nothing is
// installed.
#include "platform/crash.h"

namespace px::platform {

void InstallCrashHandler(CrashReport) {}

}  // namespace px::platform
