#pragma once
// Where a Ticker's base ticks come from: the wall clock in the agent, a hand-driven source in
// tests (ManualTickSource), so ticking can be tested without waiting whole seconds.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace px::polytick {

class TickSource {
 public:
  virtual ~TickSource() = default;
  // Blocks until the next base tick and returns its time; empty once Stop was called.
  virtual std::optional<std::chrono::system_clock::time_point> Next() = 0;
  // Ends the source: a waiting Next returns at once, and so does every later one. Idempotent.
  virtual void Stop() = 0;
};

// Wall-clock base ticks every `period`, aligned `offset` past a multiple of the period.
class WallClockSource : public TickSource {
 public:
  WallClockSource(std::chrono::nanoseconds period, std::chrono::nanoseconds offset);
  std::optional<std::chrono::system_clock::time_point> Next() override;
  void Stop() override;

 private:
  const std::chrono::nanoseconds period_;
  const std::chrono::nanoseconds offset_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;                                       // guarded by mu_
  std::optional<std::chrono::steady_clock::time_point> next_;  // next deadline; set after alignment
};

// How long to sleep from Unix time `now` so that the period starts `offset` past a multiple of
// `period`; zero for a negative offset.
std::chrono::nanoseconds alignmentDelay(std::chrono::system_clock::time_point now,
                                        std::chrono::nanoseconds period,
                                        std::chrono::nanoseconds offset);

// Ticks fired by hand. Fire hands one tick to the Ticker and returns once the Ticker has
// served it to every subscriber (it waits at most `timeout` for that).
class ManualTickSource : public TickSource {
 public:
  explicit ManualTickSource(std::chrono::milliseconds timeout = std::chrono::seconds(10))
      : timeout_(timeout) {}
  // False when the source was stopped or the Ticker did not take the tick in time.
  bool Fire(std::chrono::system_clock::time_point t);
  std::optional<std::chrono::system_clock::time_point> Next() override;
  void Stop() override;

 private:
  const std::chrono::milliseconds timeout_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;  // guarded by mu_
  bool waiting_ = false;  // the Ticker waits in Next, so the previous tick is served
  std::optional<std::chrono::system_clock::time_point> pending_;  // guarded by mu_
};

}  // namespace px::polytick
