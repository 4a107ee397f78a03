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

  SendFn send_;
  std::deque<telemetry::Sample> pending_;
  std::int64_t sent_ = 0;    // points released since the last full release
  std::int64_t queued_ = 0;  // points held back since the average was last updated
  double avg_ = 100;         // usual points per second
};

}  // namespace px::aggregator
