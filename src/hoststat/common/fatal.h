#pragma once
// Ending the process on purpose: on an unexpected failure of the start-up task (CatchPanic,
// exit code 125) or with a chosen exit code (Fatalln). A watchdog ends the process 5 s later
// even if writing the log line blocks.

#include <chrono>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "base/format.h"

namespace px::common {

// Writes "[FATAL] pid[N] text" through the agent's log output, unless the log level is
// DISABLED. `loc` names the source line when the SOURCE level is in force.
void logFatal(const std::source_location& loc, std::string_view text);

// An exit code that remembers where Fatalln was called.
struct ExitCode {
  ExitCode(int c, std::source_location l = std::source_location::current())  // NOLINT
      : code(c), loc(l) {}
  int code;
  std::source_location loc;
};

namespace detail {
// Starts the watchdog (when a thread can be started at all), logs `text` as a FATAL line and
// ends the process with `code`.
[[noreturn]] void fatalExit(int code, const std::string& text, const std::source_location& loc,
                            std::chrono::nanoseconds watchdog);
inline constexpr std::chrono::seconds kWatchdog{5};
}  // namespace detail

// Logs the values, separated by spaces, as one FATAL line and ends the process with `code`.
template <class... A>
[[noreturn]] void Fatalln(ExitCode code, const A&... values) {
  detail::fatalExit(code.code, Sprintln(values...), code.loc, detail::kWatchdog);
}

// Runs the start-up task's `body`. When an exception escapes it, logs "PANIC:" with the
// failure and its stack and ends the process with exit code 125.
void CatchPanic(const std::function<void()>& body,
                std::source_location loc = std::source_location::current());

// Runs `body` as the whole of a task that the robust runner does not restart (the signal
// task, the host variables task). A failure that escapes it is logged at FATAL as
// "task <name>: PANIC: <failure> <stack>" and ends the process with exit code 125: a task the
// agent relies on is gone, and the supervisor should start the agent afresh.
void CatchTaskPanic(const std::string& task, const std::function<void()>& body);

// For threads started any other way: a failure that escapes one (which would otherwise end
// the process through std::terminate with no line) is logged at FATAL, with the task's name
// when the thread runs under CatchTaskPanic, and ends the process with exit code 125.
// Installed by the program's entry before any thread starts.
void InstallTerminateHandler();

}  // namespace px::common
