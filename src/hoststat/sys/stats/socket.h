#pragma once
// The socket collector: once a tick, the IPv4 and IPv6 TCP connection tables counted into one
// sample of socket states and the busiest ports (socket_parse.h lists the points).

#include <cstdint>
#include <functional>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/state.h"
#include "hoststat/sys/explogger/explogger.h"
#include "hoststat/sys/stats/socket_parse.h"
#include "w32/w32.h"

namespace px::sys::stats {

// The table reads, as a table that tests fill with fakes; by default the call layer's.
struct SocketCalls {
  std::function<w32::TcpTable(bool order)> GetTcpTable = w32::GetTcpTable;
  std::function<w32::Tcp6Table(bool order)> GetTcp6Table = w32::GetTcp6Table;
};

// Reads on every tick until the tick queue is closed. A table that cannot be read counts as
// empty; failures go to back-off loggers writing through logLine.
void GetSocketStatus(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                     chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                     const SocketCalls& calls = SocketCalls{},
                     const explogger::LineLogger& logLine = explogger::WarnLine);

}  // namespace px::sys::stats
