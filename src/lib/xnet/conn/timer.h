#pragma once
// One-shot timers that run a function on a shared timer thread, for time limits that must
// interrupt blocking work (closing a connection, cancelling a request).

#include <chrono>
#include <cstdint>
#include <functional>

namespace px::xnet::conn {

class Timer {
 public:
  Timer() = default;
  Timer(Timer&& o) noexcept : id_(o.id_) { o.id_ = 0; }
  Timer& operator=(Timer&& o) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  // Stops the timer.
  ~Timer() { Stop(); }

  // Keeps the function from running if it has not started; true when it had not. A function
  // already running may still be running when this returns.
  bool Stop();

 private:
  friend Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn);
  explicit Timer(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

// Runs `fn` on the timer thread once `d` has passed. Functions should be short: they run
// one after the other.
[[nodiscard]] Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn);

}  // namespace px::xnet::conn
