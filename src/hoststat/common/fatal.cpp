#include "hoststat/common/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <thread>

#include "base/exit.h"
#include "base/panic.h"
#include "log/log.h"

namespace px::common {

namespace {
constexpr int kPanicExitCode = 125;
}  // namespace

void logFatal(const std::source_location& loc, std::string_view text) {
  if (log::Level() == log::DISABLED) return;
  log::Output(loc, Sprintf("[%s] pid[%d] %s", log::String(log::FATAL), ::getpid(), text));
}

namespace detail {

void fatalExit(int code, const std::string& text, const std::source_location& loc,
               std::chrono::nanoseconds watchdog) {
  std::thread([code, watchdog] {
    std::this_thread::sleep_for(watchdog);
    // No flushing here: a blocked stream is what the watchdog is for.
    std::_Exit(code);
  }).detach();
  logFatal(loc, text);
  Exit(code);
}

}  // namespace detail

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
