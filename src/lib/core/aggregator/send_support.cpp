/*
 * Names and appends the senders' self-metric, with an empty name as the off switch.
 */
#include "core/aggregator/send_support.h"

#include "base/format.h"

namespace px::aggregator {

std::string selfMetricName(std::string_view agentName) {
  if (agentName.empty()) return "";
  return Sprintf("agents.%s.metrics_sent.count", telemetry::ScrubMetricNameComponent(agentName));
}

void addSelfMetric(telemetry::Sample& s, const std::string& name) {
  // Counted before Add, so three points report 3, not 4.
  const int n = s.GetNumMetrics();
  if (name.empty() || n == 0) return;
  s.Add(name, n, telemetry::kCount);
}

}  // namespace px::aggregator
