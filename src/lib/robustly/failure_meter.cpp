/*
 * Decides when repeated failures justify giving up: their averaged rate must have stayed above a
 * limit for at least the timeout. Each failure feeds the moving average, and the text for the log
 * reports the count, the rate and the wall time at which the current fast spell began.
 */
#include "robustly/failure_meter.h"

#include <ctime>

#include "base/format.h"
#include "platform/local_time.h"

namespace px::robustly {

using std::chrono::duration;
using std::chrono::nanoseconds;

failureMeter::failureMeter(double rateLimit, nanoseconds timeout, time_point start)
    : rateLimit_(rateLimit),
      timeout_(timeout),
      rate_(ewma::NewMovingAverage(duration<double>(timeout).count())),
      last_(start) {}

bool failureMeter::fail(time_point now, wall_time wall) {
  failures_++;
  double since = duration<double>(now - last_).count();
  // Two failures at the same clock reading leave the average and the flags as they are.
  if (since > 0) {
    // The gap becomes a rate: 0.5 s since the last failure adds 2 per second.
    rate_->Add(1 / since);
    if (rate_->Value() > rateLimit_) {
      // Only the crossing from below restarts the timeout; later failures in the same spell are
      // measured from it.
      if (belowRate_) {
        start_ = now;
        startWall_ = wall;
      }
      withinTimeout_ = now < start_ + timeout_;
      belowRate_ = false;
    } else {
      belowRate_ = true;
    }
  }
  last_ = now;
  return !belowRate_ && !withinTimeout_;
}

std::string failureMeter::giveUpText() const {
  return Sprintf("giving up after %d errors at %.2f/sec since %s", failures_, rate_->Value(),
                 formatTime(startWall_));
}

std::string formatTime(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  if (frac < 0) {
    // Division truncates towards zero, so a time before the epoch borrows a second: -1 ns becomes
    // second -1 plus 999999999 ns.
    frac += 1000000000;
    secs--;
  }
  const std::tm tm = platform::LocalTime(secs);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  std::string s = date;
  if (frac != 0) {
    std::string digits = Sprintf("%09d", frac);
    // Trailing zeros go: 250000000 ns prints as .25.
    digits.erase(digits.find_last_not_of('0') + 1);
    s += "." + digits;
  }
  char zone[64];
  std::strftime(zone, sizeof zone, " %z %Z", &tm);
  return s + zone;
}

}  // namespace px::robustly
