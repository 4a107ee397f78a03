/*
 * Turns the API client's running totals into one telemetry sample per tick. Each agent's own
 * series carry the totals as they stand, while the agents.all series carry only the growth since
 * the last tick, remembered in a record that lives as long as the loop.
 */
#include "hoststat/sys/api_traffic.h"

#include "hoststat/sys/tick_second.h"

namespace px::sys {

void addApiTrafficPoints(telemetry::Sample& s, const std::string& agentName,
                         const api_client::Stats& stats, apiTrafficSeen& seen) {
  const std::string p = "agents." + telemetry::ScrubMetricNameComponent(agentName) + ".api.";
  s.Add(p + "total.req_count", static_cast<double>(stats.Requests), telemetry::kDerive);
  s.Add(p + "total.bytes_sent", static_cast<double>(stats.BytesSent), telemetry::kDerive);
  // With 1000 seen and 1500 now, 500 is sent; an unchanged or lower total sends nothing and leaves
  // the mark alone.
  if (stats.BytesSent > seen.prevBytes) {
    s.Add("agents.all.api.total.bytes_sent", static_cast<double>(stats.BytesSent - seen.prevBytes),
          telemetry::kCount);
    seen.prevBytes = stats.BytesSent;
  }
  if (stats.Requests > seen.prevReqs) {
    s.Add("agents.all.api.total.req_count", static_cast<double>(stats.Requests - seen.prevReqs),
          telemetry::kCount);
    seen.prevReqs = stats.Requests;
  }
  for (const auto& [key, bytes] : stats.BytesByKey) {
    s.Add(p + telemetry::ScrubMetricNameComponent(key) + ".bytes_sent", static_cast<double>(bytes),
          telemetry::kDerive);
  }
}

void GetApiTraffic(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                   const std::string& agentName, chan::Chan<polytick::Tick>& ticks,
                   checkin::State& state, const std::function<api_client::Stats()>& getStats) {
  apiTrafficSeen seen;
  // Ends when Recv yields no tick.
  while (auto tick = ticks.Recv()) {
    telemetry::Sample s(host, TickSecond(*tick));
    addApiTrafficPoints(s, agentName, getStats(), seen);
    samplesOut.Send(std::move(s));
    // Follows Send, so a blocked Send also holds back the check-in.
    state.Ok();
  }
}

}  // namespace px::sys
