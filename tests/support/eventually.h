#pragma once
// Waiting for what a test can only see by looking again: a child's output, files, a peer's
// counters.

#include <chrono>
#include <functional>
#include <thread>

namespace px::testing {

// Checks `cond` every `every` until it holds (true) or `limit` has passed (false).
inline bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                       std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace px::testing
