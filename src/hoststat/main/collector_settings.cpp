#include "hoststat/main/collector_settings.h"

namespace px::hoststat {

HostSettings HostSettings::FromOptions(const options::Options& o) { return {o.hostId}; }

DiskUsageSettings DiskUsageSettings::FromOptions(const options::Options& o) {
  return {o.hostId, sys::stats::MountFilter(o.ignoreMounts.Regex())};
}

ProcessSettings ProcessSettings::FromOptions(const options::Options& o) {
  ProcessSettings s;
  s.ps.host = o.hostId;
  s.ps.agentExecutables = o.agentExecutables;
  s.ps.maxProcesses = o.maxProcesses;
  // With system metrics off only the family's agents are tracked; the totals still cover
  // every process.
  s.ps.systemMetricsDisabled = o.disableSystemMetrics;
  return s;
}

}  // namespace px::hoststat
