/*
 * Lists the agent's collectors as rows of one shape, though their loops take different arguments.
 * Each row gives the names, the queue for the samples, the condition for running and a factory.
 * Called with the options, the factory builds the settings that the collector needs and returns
 * the work, which then takes just a queue, ticks and a status entry, so a caller can treat the
 * rows alike.
 */
#include "hoststat/main/collector_table.h"

#include "hoststat/main/collector_settings.h"
#include "hoststat/options/agent.h"
#include "hoststat/sys/api_traffic.h"
#include "hoststat/sys/ps/collector.h"
#include "hoststat/sys/stats/cpu.h"
#include "hoststat/sys/stats/disk_io.h"
#include "hoststat/sys/stats/disk_usage.h"
#include "hoststat/sys/stats/load.h"
#include "hoststat/sys/stats/mem.h"
#include "hoststat/sys/stats/net.h"
#include "hoststat/sys/stats/socket.h"

namespace px::hoststat {

namespace {

using Out = chan::Chan<telemetry::Sample>;
using Ticks = chan::Chan<polytick::Tick>;
using State = checkin::State;

// A row whose loop is `collect` with the settings that Settings::FromOptions builds.
template <class Settings>
CollectorRow row(const char* statusName, const char* subscription, Queue queue, Enabled enabled,
                 void (*collect)(Out&, const Settings&, Ticks&, State&)) {
  // `collect` is a plain function pointer, so a row's lambda must capture nothing: what it needs
  // comes from Settings or is a constant. Rows name Settings explicitly because it cannot be
  // deduced from a lambda.
  return {statusName, subscription, queue, enabled,
          [collect](const options::Options& o) -> CollectorWork {
            // The settings are built here, when the factory is called, and held by value. The work
            // therefore keeps no reference to `o`, and later changes to the options do not reach
            // it.
            return [collect, s = Settings::FromOptions(o)](Out& out, Ticks& ticks, State& st) {
              collect(out, s, ticks, st);
            };
          }};
}

}  // namespace

// Rows whose samples a detector reads go ThroughDetectors, the others StraightToSender; a new row
// has to follow the same rule.
const std::vector<CollectorRow>& CollectorTable() {
  using Q = Queue;
  using E = Enabled;
  using namespace sys::stats;
  // Built on the first call; the language makes that initialization safe when several threads call
  // at once.
  static const std::vector<CollectorRow> table = {
      row<HostSettings>("GetApiTraffic", "GetApiTraffic", Q::StraightToSender, E::Always,
                        [](Out& out, const HostSettings& s, Ticks& ticks, State& st) {
                          sys::GetApiTraffic(out, s.host, options::kAgentName, ticks, st);
                        }),
      row<ProcessSettings>("ps.GetProcessStatus", "GetProcessStatus", Q::StraightToSender,
                           E::Always,
                           [](Out& out, const ProcessSettings& s, Ticks& ticks, State& st) {
                             // Runs with system metrics off too: s.ps carries that option, and it
                             // narrows which processes are tracked.
                             sys::ps::GetProcessStatus(out, s.ps, ticks, st);
                           }),
      row<HostSettings>("stats.GetSocketStatus", "GetSocketStatus", Q::StraightToSender,
                        E::SystemMetricsOn,
                        [](Out& out, const HostSettings& s, Ticks& ticks, State& st) {
                          GetSocketStatus(out, s.host, ticks, st);
                        }),
      // With the TCP and IP statistics.
      row<HostSettings>("stats.GetNetStatus", "GetNetStatus", Q::StraightToSender,
                        E::SystemMetricsOn,
                        [](Out& out, const HostSettings& s, Ticks& ticks, State& st) {
                          GetNetStatus(out, s.host, ticks, st, true);
                        }),
      // Where the platform has no source, the task ends at once.
      row<HostSettings>("stats.GetCpusFreq", "GetCpusFreq", Q::StraightToSender, E::SystemMetricsOn,
                        [](Out& out, const HostSettings& s, Ticks& ticks, State& st) {
                          GetCpusFreq(out, s.host, ticks, st);
                        }),
      row<HostSettings>("stats.GetLoadavg", "GetLoadavg", Q::StraightToSender, E::SystemMetricsOn,
                        [](Out& out, const HostSettings& s, Ticks& ticks, State& st) {
                          GetLoadavg(out, s.host, ticks, st);
                        }),
      // The disk stall detector reads the disks' running totals.
      row<HostSettings>("stats.GetDisksStatus", "GetDisksStatus", Q::ThroughDetectors,
                        E::SystemMetricsOn,
                        [](Out& out, const HostSettings& s, Ticks& ticks, State& st) {
                          GetDisksStatus(out, s.host, ticks, st);
                        }),
      // The disk-full detector reads the free space.
      row<DiskUsageSettings>("stats.GetDisksUsage", "GetDisksUsage", Q::ThroughDetectors,
                             E::SystemMetricsOn,
                             [](Out& out, const DiskUsageSettings& s, Ticks& ticks, State& st) {
                               // The mount filter is the last parameter, so the two arguments
                               // before it have to be written out even at their plain values.
                               GetDisksUsage(out, s.host, ticks, st, DiskCalls{},
                                             FreeSpacePass::kDefaultDeadline, s.ignore);
                             }),
      // The swap-rate detector reads the swap counters.
      row<HostSettings>("stats.GetMemStatus", "GetMemStatus", Q::ThroughDetectors,
                        E::SystemMetricsOn,
                        [](Out& out, const HostSettings& s, Ticks& ticks, State& st) {
                          GetMemStatus(out, s.host, ticks, st);
                        }),
      row<HostSettings>("stats.GetCpusStatus", "GetCpusStatus", Q::StraightToSender,
                        E::SystemMetricsOn,
                        [](Out& out, const HostSettings& s, Ticks& ticks, State& st) {
                          GetCpusStatus(out, s.host, ticks, st);
                        }),
  };
  // The same vector each time, alive until the process exits, so callers may keep references to
  // its rows.
  return table;
}

}  // namespace px::hoststat
