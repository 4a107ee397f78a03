/*
 * Keeps both instants and the sleepers' deadlines under one mutex. A single condition variable
 * serves sleepers and WaitForSleepers alike, so each waiter rechecks its own condition after a
 * notification.
 */
#include "core/clock/manual_clock.h"

#include <iterator>

namespace px::clock {

ManualClock::ManualClock(WallTime start) : wall_(start) {}

WallTime ManualClock::Now() {
  std::lock_guard<std::mutex> l(mu_);
  return wall_;
}

MonoTime ManualClock::Monotonic() {
  std::lock_guard<std::mutex> l(mu_);
  return mono_;
}

void ManualClock::SleepUntil(MonoTime deadline) {
  std::unique_lock<std::mutex> l(mu_);
  if (mono_ >= deadline) return;
  sleeps_++;
  if (advanceOnSleep_) {
    // The wall clock moves first, because the distance is lost once mono_ is overwritten.
    wall_ += std::chrono::duration_cast<WallTime::duration>(deadline - mono_);
    mono_ = deadline;
    cv_.notify_all();
    return;
  }
  auto mine = deadlines_.insert(deadline);
  cv_.notify_all();  // a test may be waiting for this sleeper
  cv_.wait(l, [&] { return mono_ >= deadline; });
  // Erasing by iterator removes just this sleeper's entry, even when another shares the same
  // deadline.
  deadlines_.erase(mine);
}

void ManualClock::Advance(std::chrono::nanoseconds d) {
  std::lock_guard<std::mutex> l(mu_);
  wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  mono_ += std::chrono::duration_cast<MonoTime::duration>(d);
  cv_.notify_all();
}

void ManualClock::SetNow(WallTime t) {
  std::lock_guard<std::mutex> l(mu_);
  wall_ = t;
}

void ManualClock::AdvanceOnSleep(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  advanceOnSleep_ = on;
}

int ManualClock::Sleeps() {
  std::lock_guard<std::mutex> l(mu_);
  return sleeps_;
}

bool ManualClock::WaitForSleepers(int n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, limit, [&] {
    // Counts deadlines strictly after mono_: with 2s and 5s registered and the clock at 2s, one
    // remains.
    auto ahead = std::distance(deadlines_.upper_bound(mono_), deadlines_.end());
    return ahead >= n;
  });
}

}  // namespace px::clock
