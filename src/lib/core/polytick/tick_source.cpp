#include "core/polytick/tick_source.h"

namespace px::polytick {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

nanoseconds alignmentDelay(system_clock::time_point now, nanoseconds period, nanoseconds offset) {
  if (offset < nanoseconds::zero() || period <= nanoseconds::zero()) return nanoseconds::zero();
  auto unix = std::chrono::duration_cast<nanoseconds>(now.time_since_epoch());
  nanoseconds r = ((unix % period) + period) % period;
  if (r < offset) return offset - r;
  if (r > offset) return offset + period - r;
  return nanoseconds::zero();
}

WallClockSource::WallClockSource(nanoseconds period, nanoseconds offset)
    : period_(period), offset_(offset) {}

std::optional<system_clock::time_point> WallClockSource::Next() {
  std::unique_lock<std::mutex> l(mu_);
  auto stopped = [&] { return stopped_; };
  if (!next_) {
    // Sleep to the alignment point; the first tick comes one period after it.
    auto start = steady_clock::now() + alignmentDelay(system_clock::now(), period_, offset_);
    if (cv_.wait_until(l, start, stopped)) return std::nullopt;
    next_ = start + period_;
  }
  if (cv_.wait_until(l, *next_, stopped)) return std::nullopt;
  // After a late wake-up the missed periods are skipped, not delivered in a burst.
  auto now = steady_clock::now();
  do {
    *next_ += period_;
  } while (*next_ <= now);
  return system_clock::now();
}

void WallClockSource::Stop() {
  std::lock_guard<std::mutex> l(mu_);
  stopped_ = true;
  cv_.notify_all();
}

bool ManualTickSource::Fire(system_clock::time_point t) {
  std::unique_lock<std::mutex> l(mu_);
  // Wait for the Ticker to ask for a tick, hand it over, then wait until it asks again:
  // by then it has served this one.
  if (!cv_.wait_for(l, timeout_, [&] { return stopped_ || waiting_; }) || stopped_) return false;
  pending_ = t;
  waiting_ = false;
  cv_.notify_all();
  return cv_.wait_for(l, timeout_, [&] { return stopped_ || (waiting_ && !pending_); }) &&
         !stopped_;
}

std::optional<system_clock::time_point> ManualTickSource::Next() {
  std::unique_lock<std::mutex> l(mu_);
  waiting_ = true;
  cv_.notify_all();
  cv_.wait(l, [&] { return stopped_ || pending_.has_value(); });
  if (stopped_) return std::nullopt;
  auto t = *pending_;
  pending_.reset();
  waiting_ = false;
  return t;
}

void ManualTickSource::Stop() {
  std::lock_guard<std::mutex> l(mu_);
  stopped_ = true;
  cv_.notify_all();
}

}  // namespace px::polytick
