#pragma once
// The stop of the remote-write tasks: once requested, pauses end early and the sender has
// until the deadline to deliver what is left.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace px::remotewrite {

class Stop {
 public:
  using Clock = std::chrono::steady_clock;

  void Request(Clock::time_point deadline) {
    std::lock_guard lock(mu_);
    if (!deadline_) deadline_ = deadline;
    cv_.notify_all();
  }
  std::optional<Clock::time_point> Deadline() const {
    std::lock_guard lock(mu_);
    return deadline_;
  }
  // Waits for `d` or until the stop is requested; true when it was.
  bool Pause(Clock::duration d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return deadline_.has_value(); });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> deadline_;  // guarded by mu_
};

}  // namespace px::remotewrite
