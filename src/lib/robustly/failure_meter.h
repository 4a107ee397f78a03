#pragma once
// The give-up rule of Run: the averaged failure rate must have stayed above the limit without a
// break for at least the time-out. Rate and time-out are measured on the monotonic clock, so a
// wall clock set back or ahead neither hastens nor delays giving up; the wall clock only names
// the instant in the give-up text.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ewma/ewma.h"

namespace px::robustly {

class failureMeter {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using wall_time = std::chrono::system_clock::time_point;

  failureMeter(double rateLimit, std::chrono::nanoseconds timeout, time_point start);
  // Records a failure at `now` (wall: the same instant on the wall clock); true when the runner
  // must give up.
  bool fail(time_point now, wall_time wall);
  // The text Run ends the process with.
  std::string giveUpText() const;

  int failures() const { return failures_; }
  double rate() const { return rate_->Value(); }

 private:
  const double rateLimit_;
  const std::chrono::nanoseconds timeout_;
  std::unique_ptr<ewma::MovingAverage> rate_;
  int failures_ = 0;
  time_point last_;
  time_point start_{};     // when the rate last rose above the limit
  wall_time startWall_{};  // the same instant on the wall clock, for the give-up text
  bool belowRate_ = true;
  bool withinTimeout_ = true;
};

// Local date and time as "2024-03-01 12:00:05.25 +0100 CET": fractional seconds without
// trailing zeros, numeric zone offset and zone name.
std::string formatTime(std::chrono::system_clock::time_point t);

}  // namespace px::robustly
