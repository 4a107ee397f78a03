#pragma once
// Pieces shared by the text and binary senders.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/telemetry/telemetry.h"

namespace px::aggregator {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// "agents.<agent>.metrics_sent.count" with the agent name scrubbed; empty when the agent name
// is empty (no self-metric then).
std::string selfMetricName(std::string_view agentName);

// Adds to a sample that has points the number of points it had, under `name` (type 'c').
void addSelfMetric(telemetry::Sample& s, const std::string& name);

// Lets a recurring error be logged at most once a minute: the first time, then only when more
// than 60 s have passed since the last time it let through.
class errorThrottle {
 public:
  bool Allow(std::chrono::steady_clock::time_point now) {
    if (last_ && now - *last_ <= std::chrono::seconds(60)) return false;
    last_ = now;
    return true;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace px::aggregator
