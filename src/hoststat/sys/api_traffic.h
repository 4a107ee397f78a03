#pragma once
// The agent's API traffic, once a tick (P = "agents.<agent>.api."):
//
//   P + "total.req_count", P + "total.bytes_sent"   d  requests and bytes sent since start
//   P + "<endpoint key>.bytes_sent"                 d  bytes sent since start per endpoint key
//   "agents.all.api.total.bytes_sent", ".req_count" c  increase since the last such point,
//                                                      only in a tick that saw an increase

#include <cstdint>
#include <functional>
#include <string>

#include "api-client/client.h"
#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/state.h"

namespace px::sys {

// The totals already reported in "agents.all" points.
struct apiTrafficSeen {
  std::uint64_t prevBytes = 0;
  std::uint64_t prevReqs = 0;
};

// One reading turned into points; updates seen.
void addApiTrafficPoints(telemetry::Sample& s, const std::string& agentName,
                         const api_client::Stats& stats, apiTrafficSeen& seen);

// Reads the API clients' counters on every tick until the tick queue is closed.
void GetApiTraffic(
    chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host, const std::string& agentName,
    chan::Chan<polytick::Tick>& ticks, checkin::State& state,
    const std::function<api_client::Stats()>& getStats = [] { return api_client::GetStats(); });

}  // namespace px::sys
