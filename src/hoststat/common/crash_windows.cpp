// On Windows an unhandled fault would go to the system's error reporting (or to Wine's crash
// debugger, whose exit status can be 0). The filter logs it and ends the process with 125.
#include <windows.h>

#include "base/gofmt.h"
#include "hoststat/common/crash.h"
#include "hoststat/common/fatal.h"

namespace px::common {

namespace {

constexpr int kCrashExitCode = 125;

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* r = info ? info->ExceptionRecord : nullptr;
  const unsigned code = r ? static_cast<unsigned>(r->ExceptionCode) : 0;
  const void* at = r ? r->ExceptionAddress : nullptr;
  // The state of the crashed thread is unknown: the watchdog of fatalExit ends the process
  // even if the log's lock is held by it.
  detail::fatalExit(kCrashExitCode, Sprintf("PANIC: unhandled exception 0x%08X at %p", code, at),
                    std::source_location::current(), detail::kWatchdog);
}

}  // namespace

void InstallCrashHandler() {
  // No error dialog and no debugger: the process ends by the filter's exit code.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(onUnhandledException);
}

}  // namespace px::common
