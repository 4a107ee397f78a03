#include "core/uptime/uptime.h"

#include <chrono>
#include <thread>

namespace px::uptime {
namespace {

Counter& processCounter() {
  // Started once and never stopped, like every long-lived task of the agent.
  static Counter* counter = [] {
    auto* c = new Counter;
    std::thread([c] {
      auto next = std::chrono::steady_clock::now();
      // Sleeping until the next whole second since the start keeps the ticks from drifting.
      Count(*c, [&next] {
        next += std::chrono::seconds(1);
        std::this_thread::sleep_until(next);
        return true;
      });
    }).detach();
    return c;
  }();
  return *counter;
}

// Starts the counter with the program rather than at its first reading.
[[maybe_unused]] const bool startedAtStartUp = (processCounter(), true);

}  // namespace

std::uint32_t GetUptimeSeconds() { return processCounter().Seconds(); }

void AdvanceForTesting(std::uint32_t seconds) { processCounter().Tick(seconds); }

void Count(Counter& counter, const std::function<bool()>& waitTick) {
  if (!waitTick()) return;  // the first tick is not counted
  while (waitTick()) counter.Tick();
}

}  // namespace px::uptime
