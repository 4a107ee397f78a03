// The main of every test program of the Windows build.
//
// Under Wine an unhandled structured exception (an access violation, or the stub of a
// function Wine does not implement) goes to Wine's crash debugger, and the process may then
// end with status 0: a crashing test would pass. The filter below reports the exception and
// ends the process with a non-zero status instead. GoogleTest built with MinGW does not catch
// structured exceptions itself, so every crash inside a test reaches the filter.
#include <windows.h>

#include <cstdio>

#include "gtest/gtest.h"

namespace {

constexpr UINT kCrashExitCode = 3;

LONG WINAPI exitOnUnhandledException(EXCEPTION_POINTERS* info) {
  // Only calls that take no CRT lock: the crash may have happened while one was held.
  char line[160];
  int n =
      std::snprintf(line, sizeof line, "Unhandled exception 0x%08lX at %p: test program ends\n",
                    info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress);
  DWORD written = 0;
  if (n > 0)
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), kCrashExitCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(exitOnUnhandledException);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
