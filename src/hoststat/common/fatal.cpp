#include "hoststat/common/fatal.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>

#include "base/exit.h"
#include "base/panic.h"
#include "log/log.h"
#include "platform/process.h"

namespace px::common {

namespace {

constexpr int kPanicExitCode = 125;

// The task the current thread runs, when it runs under CatchTaskPanic.
thread_local const std::string* currentTask = nullptr;

std::string failureText(const std::exception_ptr& failure) {
  if (!failure) {
    return Sprintln("PANIC: terminate called without an active exception", CurrentStack(2));
  }
  return Sprintln("PANIC:", ExceptionText(failure), ExceptionStack(failure));
}

[[noreturn]] void onTerminate() {
  // A second failure while the first is being reported (in another thread, or in this one by
  // the report itself) leaves the exit to the first, or to the watchdog's time.
  static std::atomic<bool> reporting{false};
  if (reporting.exchange(true)) {
    std::this_thread::sleep_for(detail::kWatchdog);
    std::_Exit(kPanicExitCode);
  }
  const std::string where = currentTask ? "task " + *currentTask : "a thread outside any task";
  detail::fatalExit(kPanicExitCode, where + ": " + failureText(std::current_exception()),
                    std::source_location::current(), detail::kWatchdog);
}

}  // namespace

void logFatal(const std::source_location& loc, std::string_view text) {
  if (log::Level() == log::DISABLED) return;
  log::Output(loc,
              Sprintf("[%s] pid[%d] %s", log::String(log::FATAL), platform::ProcessId(), text));
}

namespace detail {

void fatalExit(int code, const std::string& text, const std::source_location& loc,
               std::chrono::nanoseconds watchdog) {
  // The failure being reported may be that no thread can be started (a process or thread
  // limit, an address-space limit): then the line is written without a watchdog, rather than
  // the start's own failure ending the process with no line and no code of ours.
  try {
    std::thread([code, watchdog] {
      std::this_thread::sleep_for(watchdog);
      // No flushing here: a blocked stream is what the watchdog is for.
      std::_Exit(code);
    }).detach();
  } catch (...) {
  }
  try {
    logFatal(loc, text);
  } catch (...) {
    // Out of memory for the line: the exit code still tells.
  }
  Exit(code);
}

}  // namespace detail

void CatchTaskPanic(const std::string& task, const std::function<void()>& body) {
  currentTask = &task;
  std::exception_ptr failure;
  try {
    body();
    currentTask = nullptr;
    return;
  } catch (...) {
    failure = std::current_exception();
  }
  detail::fatalExit(kPanicExitCode, "task " + task + ": " + failureText(failure),
                    std::source_location::current(), detail::kWatchdog);
}

void InstallTerminateHandler() { std::set_terminate(onTerminate); }

void CatchPanic(const std::function<void()>& body, std::source_location loc) {
  std::exception_ptr failure;
  try {
    body();
    return;
  } catch (...) {
    failure = std::current_exception();
  }
  detail::fatalExit(kPanicExitCode,
                    Sprintln("PANIC:", ExceptionText(failure), ExceptionStack(failure)), loc,
                    detail::kWatchdog);
}

}  // namespace px::common
