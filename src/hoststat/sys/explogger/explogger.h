#pragma once
// A logger for failures that can recur every second: the first failure is logged at once,
// later ones only after waits that double (2, 4, 8 ... seconds, capped at 2^maxFailCount),
// so a broken reading leaves a handful of lines an hour instead of thousands. One success
// starts the back-off over. Every call is given the current time (collectors pass the tick's
// time), so the timing is exact and testable without a clock. One per failure site, used by
// one task: no lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"

namespace px::sys::explogger {

using Time = std::chrono::system_clock::time_point;

// Where a logged failure goes: the prefix and the error's text, written as one line.
using LineLogger = std::function<void(const std::string& prefix, const std::string& text)>;

// The WARN-level line logger (prefix and text separated by a blank).
void WarnLine(const std::string& prefix, const std::string& text);

struct expLoggerState {
  int maxFailCount = 10;
  int failCount = 0;
  std::uint64_t totalFailCount = 0;
  // Earliest instant at which the next failure may be logged; min() stands for "never set",
  // so the first failure at any time is logged.
  Time tsNextErrorLog = Time::min();
  LineLogger logger = WarnLine;
  std::string logPrefix;

  // Counts the failure and logs it when the back-off allows.
  void Error(Time now, const px::Error& err);
  // No error: resets the back-off and returns true. Otherwise Error(now, err) and false.
  bool VerifyNoError(Time now, const px::Error& err);
  // ok: resets the back-off and returns true. Otherwise logs "operation failed." and false.
  bool VerifySuccess(Time now, bool ok);
  // Starts the back-off over: the next failure is logged at once.
  void Reset();
};

// A logger with the usual settings: cap 10, WARN-level lines, the given prefix.
expLoggerState NewWarnLogger(std::string logPrefix);

}  // namespace px::sys::explogger
