#pragma once
// The disk-full detector: an event when a drive's free space falls below the warning or the
// critical threshold, re-issued each time the re-issue delay has passed while it stays there.
// An episode is forgotten once the drive has been above both thresholds for longer than the
// delay since the last report; a drop before that counts as the same episode. The delay is
// measured on the monotonic clock: setting the wall clock ahead does not re-issue an event.

#include <chrono>
#include <map>
#include <string>

#include "api-client/records.h"
#include "core/chan/chan.h"
#include "core/clock/clock.h"
#include "hoststat/events/detector.h"

namespace px::hoststat::events {

struct DiskFullSettings {
  std::uint64_t host = 0;
  double thresholdWarn = 10;  // percent free
  double thresholdCrit = 5;
  std::chrono::nanoseconds duplicateEventDelay = std::chrono::hours(1);
};

class diskFullDetector : public Detector {
 public:
  diskFullDetector(DiskFullSettings settings, chan::Chan<api_client::Event>& eventChan,
                   clock::Clock& clock = clock::Real());
  void detect(telemetry::Sample& s) override;

 private:
  using Instant = std::chrono::system_clock::time_point;
  using Steady = std::chrono::steady_clock::time_point;
  using Episodes = std::map<std::string, Instant, std::less<>>;
  using Reports = std::map<std::string, Steady, std::less<>>;
  struct Level {
    const char* newFormat;      // log line of a new episode
    const char* reissueFormat;  // log line of a re-issued event
    const char* debugName;      // "critical event" or "warning event"
    const char* expiryName;     // "critical" or "warning"
    const char* type;           // the event's Type
    const char* level;          // the event's Level
    Episodes& first;
    Episodes& last;
    Reports& lastSteady;  // when `last` was, on the monotonic clock
  };
  void report(const Level& l, const std::string& device, double value, Instant ref, Steady steady,
              std::uint32_t start, const std::string& metric);
  void expire(const Level& l, const std::string& device, Steady steady, std::uint32_t start);

  DiskFullSettings settings_;
  chan::Chan<api_client::Event>& eventChan_;
  // The wall time dates events of samples without a time; the monotonic one times re-issues.
  clock::Clock& clock_;
  Episodes firstReportedWarn_, lastReportedWarn_, firstReportedCrit_, lastReportedCrit_;
  Reports lastSteadyWarn_, lastSteadyCrit_;
  std::string device_;  // reused from match to match
};

}  // namespace px::hoststat::events
