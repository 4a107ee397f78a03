#include "hoststat/common/crash.h"

#include "base/format.h"
#include "hoststat/common/fatal.h"
#include "platform/crash.h"

namespace px::common {

namespace {

constexpr int kCrashExitCode = 125;

}  // namespace

namespace detail {

void ReportCrash(unsigned code, const void* at) {
  // The state of the crashed thread is unknown: the watchdog of fatalExit ends the process
  // even if the log's lock is held by it.
  fatalExit(kCrashExitCode, Sprintf("PANIC: unhandled exception 0x%08X at %p", code, at),
            std::source_location::current(), kWatchdog);
}

}  // namespace detail

void InstallCrashHandler() { platform::InstallCrashHandler(detail::ReportCrash); }

}  // namespace px::common
