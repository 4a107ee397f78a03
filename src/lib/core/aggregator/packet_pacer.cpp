/*
 * Holds samples in arrival order and lets them go in step with the clock. OnSample and OnTick both
 * fold the past second before anything else, so a release is measured against an average that
 * already includes it.
 */
#include "core/aggregator/packet_pacer.h"

#include <algorithm>

namespace px::aggregator {

namespace {

constexpr std::int64_t kTickNs = 29'000'000;
constexpr std::int64_t kWindowNs = 725'000'000;

std::int64_t nanosIntoSecond(PacketPacer::Clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  return ns.count() % 1'000'000'000;
}

std::uint32_t unixSecond(PacketPacer::Clock::time_point t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch());
  return static_cast<std::uint32_t>(s.count());
}

}  // namespace

void PacketPacer::foldSecond(Clock::time_point now) {
  const std::uint32_t second = unixSecond(now);
  if (second == second_) return;
  // A second that held nothing leaves the average as it was, so idle gaps do not pull it towards
  // zero. Example: 400 points on an average of 100 give (400 + 1400) / 15 = 120.
  if (queued_ != 0) {
    avg_ = (static_cast<double>(queued_) + 14 * avg_) / 15;
    queued_ = 0;
  }
  second_ = second;
}

void PacketPacer::OnSample(telemetry::Sample s, Clock::time_point now) {
  foldSecond(now);
  if (s.Timestamp < unixSecond(now)) {
    send_(s);
    return;
  }
  if (nanosIntoSecond(now) < kWindowNs) {
    queued_ += s.GetNumMetrics();
    pending_.push_back(std::move(s));
    return;
  }
  // Held samples arrived earlier, so they go out first.
  if (!pending_.empty()) ReleaseAll();
  send_(s);
}

void PacketPacer::OnTick(Clock::time_point now) {
  foldSecond(now);
  const std::int64_t ns = nanosIntoSecond(now);
  if (ns <= kTickNs) return;
  if (ns > kWindowNs) {
    // Called even with nothing held, because it also zeroes sent_ for the next second.
    ReleaseAll();
    return;
  }
  releasePaced(ns - kTickNs);
}

void PacketPacer::ReleaseAll() {
  for (const telemetry::Sample& s : pending_) send_(s);
  pending_.clear();
  sent_ = 0;
}

void PacketPacer::releasePaced(std::int64_t elapsedNs) {
  if (pending_.empty()) return;
  // With an average of 320 and 290 ms elapsed, 0.4 * 320 = 128 points are due, less those sent;
  // the cap is (960 + 25) / 50 = 19.
  const auto due = static_cast<std::int64_t>(static_cast<double>(elapsedNs) / kWindowNs * avg_ -
                                             static_cast<double>(sent_));
  const std::int64_t cap = (static_cast<std::int64_t>(3 * avg_) + 25) / 50;
  const std::int64_t limit = sent_ + std::min(due, cap);
  // The limit is checked after sending, so at least one whole sample goes out even when `due` is
  // zero or negative.
  while (!pending_.empty()) {
    sent_ += pending_.front().GetNumMetrics();
    send_(pending_.front());
    pending_.pop_front();
    if (sent_ >= limit) break;
  }
}

}  // namespace px::aggregator
