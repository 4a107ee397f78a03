/*
 * Decides for each failure whether to log it or only count it. Both Verify methods end in Reset on
 * success and in Error on failure, and share the failure count and the time before which nothing
 * more is logged.
 */
#include "hoststat/sys/explogger/explogger.h"

#include <utility>

#include "log/log.h"

namespace px::sys::explogger {

void WarnLine(const std::string& prefix, const std::string& text) { log::Warnln(prefix, text); }

void expLoggerState::Error(Time now, const px::Error& err) {
  ++totalFailCount;
  if (now <= tsNextErrorLog) return;
  // Raised before the shift, so the first wait is 2 s; with a cap of 10 the waits stay at 1024 s.
  if (failCount < maxFailCount) ++failCount;
  tsNextErrorLog = now + std::chrono::seconds(std::int64_t{1} << failCount);
  logger(logPrefix, err.Text());
}

bool expLoggerState::VerifyNoError(Time now, const px::Error& err) {
  if (err.ok()) {
    Reset();
    return true;
  }
  Error(now, err);
  return false;
}

bool expLoggerState::VerifySuccess(Time now, bool ok) {
  if (ok) {
    Reset();
    return true;
  }
  Error(now, px::Error("operation failed."));
  return false;
}

void expLoggerState::Reset() {
  // With a positive cap, a zero count means nothing was logged since the last reset, so the time
  // is already min().
  if (failCount == 0) return;
  failCount = 0;
  tsNextErrorLog = Time::min();
}

expLoggerState NewWarnLogger(std::string logPrefix) {
  expLoggerState s;
  s.logPrefix = std::move(logPrefix);
  return s;
}

}  // namespace px::sys::explogger
