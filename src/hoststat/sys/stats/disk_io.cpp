/*
 * Turns three wildcard performance counters, plus the platform's running totals where it has them,
 * into one sample per tick. GetDisksStatus opens the query once, then on each tick collects, has
 * parseDiskStatusWindows build the counter points, lets DiskTotalsSeries append to the same
 * sample, and only then sends it. A failed collection, an unreadable row or an empty sample
 * reports Error and sends nothing; missing totals only leave their own points out.
 */
#include "hoststat/sys/stats/disk_io.h"

#include <utility>

#include "hoststat/sys/explogger/explogger.h"
#include "hoststat/sys/stats/calls.h"
#include "log/log.h"

namespace px::sys::stats {

std::vector<diskStat> DiskStatTable() {
  return {
      {"\\PhysicalDisk(*)\\Disk Reads/sec", "read_tput", telemetry::kGauge},
      {"\\PhysicalDisk(*)\\Disk Writes/sec", "write_tput", telemetry::kGauge},
      {"\\PhysicalDisk(*)\\Current Disk Queue Length", "ios_in_progress", telemetry::kGauge},
  };
}

DiskStatusResult parseDiskStatusWindows(const std::vector<CounterReading>& rows, std::uint64_t host,
                                        ts::Ts timestamp) {
  DiskStatusResult r{telemetry::Sample(host, timestamp), Error()};
  std::string name;  // one buffer for every point's name
  for (const CounterReading& reading : rows) {
    const diskStat& row = *reading.row;
    if (reading.array.Status != 0) {
      Error err = w32::PdhErrorCode(reading.array.Status);
      log::Debugf("Error reading PerformanceCounter %s: %s", row.name, err.Text());
      // With several unreadable rows the last error wins, and any error makes GetDisksStatus drop
      // the whole sample.
      r.err = std::move(err);
      continue;
    }
    for (const w32::PDH_FMT_COUNTERVALUE_ITEM& item : reading.array.Items) {
      name.assign("os.disk.");
      // "_Total" keeps the bare prefix, giving "os.disk.read_tput", while "0 C:" gives
      // "os.disk.0_c_.read_tput".
      if (item.Name != "_Total") {
        const std::string disk = telemetry::ScrubMetricNameComponent(item.Name);
        if (disk.empty()) continue;
        name.append(disk).push_back('.');
      }
      name += row.metricSuffix;
      r.sample.Add(name, item.Item.Value, row.telType);
    }
  }
  return r;
}

void DiskTotalsSeries::AddTo(const std::vector<w32::DiskIoTotal>& disks, telemetry::Sample& s) {
  for (const w32::DiskIoTotal& d : disks) {
    const std::string disk = telemetry::ScrubMetricNameComponent(d.Name);
    if (disk.empty()) continue;
    const std::uint64_t raw[3] = {d.IosCompleted, d.IoTimeMs, d.WeightedIoTimeMs};
    // Keyed by the raw name, so two disks whose names scrub alike still keep separate series.
    auto [it, fresh] = series_.try_emplace(d.Name);
    Series& sr = it->second;
    if (fresh) {
      for (int k = 0; k < 3; ++k) sr.raw[k] = sr.emitted[k] = raw[k];
    } else {
      bool reset = false;
      // One total going back counts as a reset of all three; without this check the unsigned
      // subtraction below would wrap to a huge step.
      for (int k = 0; k < 3; ++k) reset = reset || raw[k] < sr.raw[k];
      for (int k = 0; k < 3; ++k) {
        if (!reset) sr.emitted[k] += raw[k] - sr.raw[k];
        // Stored on a reset too, so the next step is measured from the new base: after 150, 10, 30
        // the value sent is 150 + 20 = 170.
        sr.raw[k] = raw[k];
      }
      if (reset) continue;
    }
    const std::string prefix = "os.disk." + disk;
    s.Add(prefix + ".tput", static_cast<double>(sr.emitted[0]), telemetry::kDerive);
    s.Add(prefix + ".total_io_us", static_cast<double>(sr.emitted[1]) * 1000, telemetry::kDerive);
    s.Add(prefix + ".weighted_io_us", static_cast<double>(sr.emitted[2]) * 1000,
          telemetry::kDerive);
  }
}

void GetDisksStatus(chan::Chan<telemetry::Sample>& samples, std::uint64_t host,
                    chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                    const DiskCalls& calls) {
  std::vector<diskStat> table = DiskStatTable();
  const w32::HANDLE query = OpenCounterQuery(table, "PdhOpenQuery failed: ", calls, state);
  if (query == 0) return;
  CounterQueryCloser closer(calls, query);
  explogger::expLoggerState queryLog = explogger::NewWarnLogger("QueryDiskStatus:");
  explogger::expLoggerState parseLog = explogger::NewWarnLogger("ParseDiskStatus:");
  DiskTotalsSeries totals;

  while (auto tick = ticks.Recv()) {
    if (!queryLog.VerifyNoError(*tick, w32::PdhErrorCode(calls.PdhCollectQueryData(query)))) {
      state.Error("");
      continue;
    }
    DiskStatusResult r =
        parseDiskStatusWindows(ReadCounterRows(table, calls), host, TickSecond(*tick));
    if (!parseLog.VerifyNoError(*tick, r.err) || r.sample.GetNumMetrics() == 0) {
      state.Error("");
      continue;
    }
    // Read only once the sample has passed its checks. A skipped tick leaves the series untouched,
    // and the next good one adds the growth of the whole gap.
    if (w32::DiskIoTotals t = calls.GetDiskIoTotals(query); t.Status == 0) {
      totals.AddTo(t.Disks, r.sample);
    }
    samples.Send(std::move(r.sample));
    state.Ok();
  }
}

}  // namespace px::sys::stats
