#pragma once
// Keeps a task body running: an exception that escapes the body is caught, optionally logged
// with its stack, and the body is run again. When failures keep coming faster than a set rate
// for longer than a set time, the process ends with exit code 2.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/clock/clock.h"

namespace px::robustly {

struct RunOptions {
  double RateLimit = 0;                            // failures per second tolerated; 0 means 1.0
  std::chrono::nanoseconds Timeout{0};             // how long the rate may stay above; 0 means 1s
  std::chrono::nanoseconds RetryDelay{0};          // pause before running the body again
  bool PrintStack = false;                         // report each failure with its stack to Logger
  std::function<void(const std::string&)> Logger;  // default: a dated line on standard error
};

// Runs `body` until it returns normally and returns the number of failures on the way.
// Without options: at most 1 failure/s for 1s, no retry delay, failures not logged.
// Does not return when it gives up. The failure rate is measured on the clock's monotonic
// time; its wall time only dates the give-up report.
int Run(const std::function<void()>& body, const std::optional<RunOptions>& options = {},
        clock::Clock& clock = clock::Real());

}  // namespace px::robustly
