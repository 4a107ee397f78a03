#include "core/uptime/uptime.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

namespace px::uptime {
namespace {

// Starts the thread that advances `c` once a second.
void startTicking(Counter* c) {
  std::thread([c] {
    auto next = std::chrono::steady_clock::now();
    // Sleeping until the next whole second since the start keeps the ticks from drifting.
    Count(*c, [&next] {
      next += std::chrono::seconds(1);
      std::this_thread::sleep_until(next);
      return true;
    });
  }).detach();
}

Counter& processCounter() {
  // Started once and never stopped, like every long-lived task of the agent.
  static Counter* counter = new Counter;
  static std::atomic<bool> ticking{false};
  if (!ticking.load(std::memory_order_acquire)) {
    static std::mutex mu;
    std::lock_guard<std::mutex> l(mu);
    if (!ticking.load(std::memory_order_relaxed)) {
      startTicking(counter);  // a failed start throws and is tried again at the next reading
      ticking.store(true, std::memory_order_release);
    }
  }
  return *counter;
}

}  // namespace

void Start() {
  try {
    processCounter();
  } catch (const std::system_error&) {
  }
}

std::uint32_t GetUptimeSeconds() { return processCounter().Seconds(); }

void AdvanceForTesting(std::uint32_t seconds) { processCounter().Tick(seconds); }

void Count(Counter& counter, const std::function<bool()>& waitTick) {
  if (!waitTick()) return;  // the first tick is not counted
  while (waitTick()) counter.Tick();
}

}  // namespace px::uptime
