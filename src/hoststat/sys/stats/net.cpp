#include "hoststat/sys/stats/net.h"

#include <array>
#include <utility>
#include <vector>

#include "hoststat/sys/stats/calls.h"
#include "hoststat/sys/stats/net_backoff.h"

namespace px::sys::stats {
namespace {

// The back-off loggers of one family-pair reading (TCP or IP).
struct familyLoggers {
  explogger::expLoggerState v4, v6, parse;
};

// Reads both families; sends their sum when at least one could be read.
template <class Read, class Parse>
void sendFamilies(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                  polytick::Tick tick, familyLoggers& logs, const Read& read, Parse parse) {
  auto v4 = read(false);
  // Each family's result goes to its own logger before the two are judged together, so a failure
  // of one is noted even when the other succeeds.
  const bool ok4 = logs.v4.VerifySuccess(tick, v4.Ok);
  auto v6 = read(true);
  const bool ok6 = logs.v6.VerifySuccess(tick, v6.Ok);
  if (!ok4 && !ok6) {
    logs.parse.Error(tick, Error("No stats available to parse."));
    return;
  }
  // A failed family counts as zero: whatever its call left in Stats is wiped, and the sum is the
  // other family's figures alone.
  if (!ok4) v4.Stats = {};
  if (!ok6) v6.Stats = {};
  telemetry::Sample s = parse(v4.Stats, v6.Stats, host, TickSecond(tick));
  logs.parse.VerifyNoError(tick, Error::None());
  samplesOut.Send(std::move(s));
}

}  // namespace

void GetNetStatus(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                  chan::Chan<polytick::Tick>& ticks, checkin::State& state, bool tcpIpStats,
                  const NetCalls& calls, const explogger::LineLogger& logLine) {
  std::vector<CounterRow> table;
  for (const netStat& s : kNetStats) table.push_back({s.name, s.metricSuffix, s.telType});
  // Without the interface counters the TCP and IP statistics, read by calls of their own, still
  // go out; only when they are switched off too does the collector end.
  const w32::HANDLE query = OpenCounterQuery(table, "PdhOpenQuery failed: ", calls.Pdh, state);
  if (query == 0 && !tcpIpStats) return;
  CounterQueryCloser closer(calls.Pdh, query);

  auto queryLog = backOffLogger("QueryNetStatus:", logLine);
  auto parseLog = backOffLogger("ParseNetStatus:", logLine);
  familyLoggers tcpLogs{backOffLogger("QueryTcpStatus:", logLine),
                        backOffLogger("QueryTcp6Status:", logLine),
                        backOffLogger("ParseTcpStatus:", logLine)};
  familyLoggers ipLogs{backOffLogger("QueryIpStatus:", logLine),
                       backOffLogger("QueryIp6Status:", logLine),
                       backOffLogger("ParseIpStatus:", logLine)};

  while (auto tick = ticks.Recv()) {
    // A failed collection skips the interface sample without telling the check-in state.
    if (query != 0 &&
        queryLog.VerifyNoError(*tick, w32::PdhErrorCode(calls.Pdh.PdhCollectQueryData(query)))) {
      std::array<w32::PdhCounterArray, kNetStats.size()> rows;
      std::vector<CounterReading> read = ReadCounterRows(table, calls.Pdh);
      for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = std::move(read[i].array);
      NetStatus r = parseNetStatusWindows(rows, host, TickSecond(*tick));
      if (parseLog.VerifyNoError(*tick, r.Err)) {
        samplesOut.Send(std::move(r.Sample));
        state.Ok();
      } else {
        state.Error("");
      }
    }
    if (!tcpIpStats) continue;
    sendFamilies(samplesOut, host, *tick, tcpLogs, calls.GetTcpStatisticsEx,
                 parseTcpNetStatsWindows);
    sendFamilies(samplesOut, host, *tick, ipLogs, calls.GetIpStatisticsEx, parseIpNetStatsWindows);
  }
}

}  // namespace px::sys::stats
