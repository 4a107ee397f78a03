#pragma once
// The one source of time. Components whose behaviour depends on the time take a Clock (by
// reference, defaulting to Real()), so that tests drive a ManualClock by hand instead of
// sleeping. Two kinds of instant:
//   - Now(): the wall clock, for what is dated or aligned to calendar seconds; it can jump
//     (the operator or NTP sets it);
//   - Monotonic(): for intervals, deadlines and rates; it never goes back.
// Sleeps are on the monotonic clock.

#include <chrono>

namespace px::clock {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime Now() = 0;
  virtual MonoTime Monotonic() = 0;
  // Returns once Monotonic() has reached `deadline`; at once when it already has.
  virtual void SleepUntil(MonoTime deadline) = 0;
  void SleepFor(std::chrono::nanoseconds d) { SleepUntil(Monotonic() + d); }
};

// The system's clocks and sleeps; shared by the whole process.
Clock& Real();

}  // namespace px::clock
