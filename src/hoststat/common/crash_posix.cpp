// On POSIX systems a crash ends the process by its signal, which the exit status shows as
// such (never 0): nothing is installed.
#include "hoststat/common/crash.h"

namespace px::common {

void InstallCrashHandler() {}

}  // namespace px::common
