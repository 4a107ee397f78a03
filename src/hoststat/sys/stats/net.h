#pragma once
// The network collector: once a tick, up to three samples (net_parse.h lists their points),
// in this order: interface rates from the performance counters, then the TCP and then the IP
// statistics of both address families.

#include <cstdint>
#include <functional>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/state.h"
#include "hoststat/sys/explogger/explogger.h"
#include "hoststat/sys/stats/counter_query.h"
#include "hoststat/sys/stats/net_parse.h"
#include "w32/w32.h"

namespace px::sys::stats {

// The calls of the network collector, as a table that tests fill with fakes.
struct NetCalls {
  PdhCalls Pdh;
  std::function<w32::TcpStatistics(bool ipv6)> GetTcpStatisticsEx = w32::GetTcpStatisticsEx;
  std::function<w32::IpStatistics(bool ipv6)> GetIpStatisticsEx = w32::GetIpStatisticsEx;
};

// Sets up the counter query and then reads on every tick until the tick queue is closed; a
// failed set-up ends it at once (no TCP or IP samples either). tcpIpStats switches the TCP
// and IP samples on. Recurring failures go to back-off loggers writing through logLine.
void GetNetStatus(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                  chan::Chan<polytick::Tick>& ticks, checkin::State& state, bool tcpIpStats,
                  const NetCalls& calls = NetCalls{},
                  const explogger::LineLogger& logLine = explogger::WarnLine);

}  // namespace px::sys::stats
