#pragma once
// A clock for tests that moves only when told: Advance moves both instants on and wakes every
// sleeper whose deadline it passes; SetNow moves the wall clock alone, as an operator setting
// the time would. For code under test that runs on the test's own thread, AdvanceOnSleep makes
// every sleep move the clock to its deadline at once. Safe to use from several threads.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/clock/clock.h"

namespace px::clock {

class ManualClock : public Clock {
 public:
  // Starts at the given wall time (by default 2023-11-14 22:13:20 UTC, Unix second
  // 1700000000) and at an arbitrary monotonic instant.
  explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1700000000)));

  WallTime Now() override;
  MonoTime Monotonic() override;
  void SleepUntil(MonoTime deadline) override;

  void Advance(std::chrono::nanoseconds d);
  void SetNow(WallTime t);
  void AdvanceOnSleep(bool on);
  // Sleeps that had to wait (their deadline was ahead) so far.
  int Sleeps();
  // Waits (in real time, up to `limit`) until at least n threads sleep on this clock towards a
  // deadline still ahead: a test advances only once the code under test is waiting. A sleeper
  // whose deadline an Advance passed no longer counts, even before its thread has woken.
  // False on time-out.
  bool WaitForSleepers(int n, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  WallTime wall_;                         // guarded by mu_
  MonoTime mono_{std::chrono::hours(1)};  // guarded by mu_
  std::multiset<MonoTime> deadlines_;     // of the sleepers; guarded by mu_
  bool advanceOnSleep_ = false;           // guarded by mu_
  int sleeps_ = 0;                        // guarded by mu_
};

}  // namespace px::clock
