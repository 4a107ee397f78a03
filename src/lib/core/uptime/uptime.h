#pragma once
// A coarse uptime: a counter of seconds that a background thread advances once a second. The
// thread starts when the program calls Start, or else at the first reading. Its absolute value
// means nothing; callers compare two readings to act at most once a second without reading the
// clock on every I/O call.

#include <atomic>
#include <cstdint>
#include <functional>

namespace px::uptime {

// Starts the process-wide counter's thread unless it runs already. When no thread can be
// started (a process or thread limit reached), the failure is left to the program, whose own
// next thread fails the same way and is reported; the next reading tries again.
void Start();
// The process-wide counter.
std::uint32_t GetUptimeSeconds();
// Moves the process-wide counter on as that many ticks would, for tests of code that compares
// readings and must not wait whole seconds.
void AdvanceForTesting(std::uint32_t seconds);

// A counter of ticks; reads and increments are atomic and lock-free.
class Counter {
 public:
  std::uint32_t Seconds() const { return seconds_.load(std::memory_order_relaxed); }
  void Tick(std::uint32_t n = 1) { seconds_.fetch_add(n, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> seconds_{0};
};

// Advances counter once for every tick that waitTick reports, except the first, until
// waitTick returns false. The process-wide counter runs this on a one-second ticker.
void Count(Counter& counter, const std::function<bool()>& waitTick);

}  // namespace px::uptime
