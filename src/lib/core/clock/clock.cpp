#include "core/clock/clock.h"

#include <thread>

namespace px::clock {

namespace {

class realClock : public Clock {
 public:
  WallTime Now() override { return std::chrono::system_clock::now(); }
  MonoTime Monotonic() override { return std::chrono::steady_clock::now(); }
  void SleepUntil(MonoTime deadline) override {
    // Some systems' timers wake a little early (Windows' tick granularity): sleep again until
    // the monotonic clock has really reached the deadline.
    while (Monotonic() < deadline) std::this_thread::sleep_until(deadline);
  }
};

}  // namespace

Clock& Real() {
  // Never destroyed: detached threads may still read it while the process exits.
  static realClock* clock = new realClock;
  return *clock;
}

}  // namespace px::clock
