#pragma once
// The stop of the remote-write tasks: once requested, pauses end early, the batching task
// sends what it holds, and the sender has until the deadline to deliver what is left.

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "core/chan/chan.h"

namespace px::remotewrite {

class Stop {
 public:
  using Clock = std::chrono::steady_clock;

  void Request(Clock::time_point deadline) {
    {
      std::lock_guard lock(mu_);
      if (!deadline_) deadline_ = deadline;
    }
    signal_.Close();
  }
  std::optional<Clock::time_point> Deadline() const {
    std::lock_guard lock(mu_);
    return deadline_;
  }
  // Waits for `d`, ended early by the request of the stop; true once the stop is requested.
  // After the request it waits the whole `d`: the pauses of the last deliveries are short
  // and must not turn into a busy loop.
  bool Pause(Clock::duration d) {
    if (Deadline()) {
      std::this_thread::sleep_for(d);
      return true;
    }
    chan::Unit u;
    return signal_.RecvFor(u, d) == chan::RecvStatus::kClosed;
  }
  // Closed once the stop is requested, for a Select.
  chan::Chan<chan::Unit>& Signal() { return signal_; }

 private:
  mutable std::mutex mu_;
  std::optional<Clock::time_point> deadline_;  // guarded by mu_
  chan::Chan<chan::Unit> signal_{1};
};

}  // namespace px::remotewrite
