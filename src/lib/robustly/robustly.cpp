/*
 * Calls the body in a loop until it returns normally, feeding each escaped exception to one meter
 * that lives for the whole call. The meter is asked before anything is logged, so the failure that
 * makes it give up reaches neither the Logger nor the retry delay.
 */
#include "robustly/robustly.h"

#include <ctime>
#include <exception>

#include "base/exit.h"
#include "base/format.h"
#include "base/panic.h"
#include "log/log.h"
#include "platform/local_time.h"
#include "robustly/failure_meter.h"

namespace px::robustly {

namespace {

// A line of text with a date and time prefix on standard error, in one write.
void plainLogger(const std::string& text) {
  std::time_t now = std::time(nullptr);
  const std::tm tm = platform::LocalTime(now);
  char head[32];
  std::size_t n = std::strftime(head, sizeof head, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(head, n);
  line += text;
  if (line.back() != '\n') line += '\n';
  log::WriteStderr(line);
}

// Without options the Logger stays empty; Run then never calls it, because PrintStack is false.
RunOptions resolve(const std::optional<RunOptions>& given) {
  RunOptions o;
  if (given) o = *given;
  if (o.RateLimit == 0) o.RateLimit = 1.0;
  if (o.Timeout == std::chrono::nanoseconds::zero()) o.Timeout = std::chrono::seconds(1);
  if (given && !o.Logger) o.Logger = plainLogger;
  return o;
}

[[noreturn]] void giveUp(const std::string& text) {
  std::string report = text + "\n\n" + CurrentStack(1);
  log::WriteStderr(report);
  Exit(2);
}

}  // namespace

int Run(const std::function<void()>& body, const std::optional<RunOptions>& options,
        clock::Clock& clock) {
  RunOptions o = resolve(options);
  failureMeter meter(o.RateLimit, o.Timeout, clock.Monotonic());
  for (;;) {
    std::exception_ptr failure;
    try {
      body();
      return meter.failures();
    } catch (...) {
      // Keeps the exception alive past the catch block, so its text and stack can still be read
      // below.
      failure = std::current_exception();
    }
    if (meter.fail(clock.Monotonic(), clock.Now())) giveUp(meter.giveUpText());
    // Outside the catch: a failing Logger is not the runner's to handle.
    if (o.PrintStack) {
      o.Logger(Sprintf("[robustly] %v\n%s", ExceptionText(failure), ExceptionStack(failure)));
    }
    // A zero or negative delay runs the body again at once.
    if (o.RetryDelay > std::chrono::nanoseconds::zero()) clock.SleepFor(o.RetryDelay);
  }
}

}  // namespace px::robustly
