#pragma once
// Spreads each second's samples over the first 725 ms of the second, so that the aggregator
// does not get all of an agent's datagrams in one burst. Driven by a 29 ms tick; every call
// takes the current wall-clock time, so the pacing can be run against any clock.
//
// A sample of an earlier second goes out at once. One of the current second that arrives in
// the first 725 ms is held back; each tick past the first 29 ms releases held samples in
// proportion to how far into the second it is, measured against a running average of points
// per second, but no more than about 6 % of that average per tick. Past 725 ms everything
// held goes out.
//
// The average is the usual number of points held back in a second: once per second, at the
// first sample or tick of a new second, the points held in the second before are folded into
// it (weight 1/15 for the new second, 14/15 for the average).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>

#include "core/telemetry/telemetry.h"

namespace px::aggregator {

inline constexpr std::chrono::milliseconds kPacingTick(29);

class PacketPacer {
 public:
  using Clock = std::chrono::system_clock;
  using SendFn = std::function<void(const telemetry::Sample&)>;

  explicit PacketPacer(SendFn send) : send_(std::move(send)) {}

  void OnSample(telemetry::Sample s, Clock::time_point now);
  void OnTick(Clock::time_point now);
  // Sends every held sample, in arrival order.
  void ReleaseAll();

  std::size_t Pending() const { return pending_.size(); }
  double Avg() const { return avg_; }

 private:
  void releasePaced(std::int64_t elapsedNs);
  // Folds the points held in the previous second into avg_ when `now` is in a new second.
  void foldSecond(Clock::time_point now);

  SendFn send_;
  std::deque<telemetry::Sample> pending_;
  std::int64_t sent_ = 0;     // points released since the last full release
  std::int64_t queued_ = 0;   // points held back in second_, not yet in the average
  std::uint32_t second_ = 0;  // the Unix second queued_ counts
  double avg_ = 100;          // usual points held back per second
};

}  // namespace px::aggregator
