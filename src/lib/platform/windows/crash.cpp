// An unhandled fault goes to the report instead of the system's error reporting or a debugger.
#include "platform/crash.h"

#include <windows.h>

namespace px::platform {

namespace {

CrashReport gReport = nullptr;  // set before any thread starts

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* r = info ? info->ExceptionRecord : nullptr;
  gReport(r ? static_cast<unsigned>(r->ExceptionCode) : 0, r ? r->ExceptionAddress : nullptr);
  return EXCEPTION_EXECUTE_HANDLER;  // not reached: the report ends the process
}

}  // namespace

void InstallCrashHandler(CrashReport report) {
  gReport = report;
  // No error dialog and no debugger: the process ends by the report.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(onUnhandledException);
}

}  // namespace px::platform
