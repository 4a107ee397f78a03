/*
 * Turns each tick into one disk-space sample. The drive list is split into root paths, ignored
 * mounts are dropped, and a free-space pass asks the rest; the answers that succeeded become
 * records, which then become named points per drive plus totals. The pass object and the log
 * throttles live across ticks, while the records are rebuilt each time. A failed list costs the
 * whole sample, a failed drive only its own share.
 */
#include "hoststat/sys/stats/disk_usage.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "hoststat/sys/explogger/explogger.h"
#include "hoststat/sys/stats/calls.h"
#include "log/log.h"

namespace px::sys::stats {
namespace {

// A drive that does not answer is logged at most this often (it may stay hung for hours).
constexpr auto kNoAnswerLogGap = std::chrono::minutes(1);

}  // namespace

std::vector<std::string> NullTermToStrings(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The piece after the last NUL is stored even when empty, so out has an element for back()
  // below. Empty input yields one empty string, which is then dropped, leaving an empty list.
  for (;;) {
    const std::size_t nul = bytes.find('\0', start);
    if (nul == std::string_view::npos) {
      out.emplace_back(bytes.substr(start));
      break;
    }
    out.emplace_back(bytes.substr(start, nul - start));
    start = nul + 1;
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

telemetry::Sample parseDiskUsageWindows(const std::vector<diskUsage>& drives, std::uint64_t host,
                                        ts::Ts timestamp) {
  telemetry::Sample s(host, timestamp);
  std::uint64_t sumUsed = 0, sumAvailable = 0, sumFree = 0, sumTotal = 0;
  std::string name;  // one buffer for every point's name
  auto addSeven = [&s, &name](std::uint64_t used, std::uint64_t available, std::uint64_t free,
                              std::uint64_t total) {
    // The name already holds a prefix such as "os.disk.c_."; cutting back to this length before
    // each suffix keeps the suffixes from piling up.
    const std::size_t prefix = name.size();
    auto add = [&](const char* suffix, double value, std::uint8_t type) {
      name.resize(prefix);
      name += suffix;
      s.Add(name, value, type);
    };
    const double usedD = static_cast<double>(used);
    const double availableD = static_cast<double>(available);
    add("bytes_used", usedD, telemetry::kGauge);
    add("fill_tput", usedD, telemetry::kDerive);
    add("bytes_available", availableD, telemetry::kGauge);
    add("reclaim_tput", availableD, telemetry::kDerive);
    add("bytes_free", static_cast<double>(free), telemetry::kGauge);
    add("bytes_total", static_cast<double>(total), telemetry::kGauge);
    // For the totals this weights drives by size: 25 of 100 GiB and 10 of 20 GiB give 35 x 100 /
    // 120, about 29.2, not the mean of 25 and 50.
    add("percent_free", (availableD * 100) / static_cast<double>(total), telemetry::kGauge);
  };
  for (const diskUsage& d : drives) {
    const std::string drive = telemetry::ScrubMetricNameComponent(d.driveName);
    name.assign("os.disk.").append(drive.empty() ? "_" : drive).push_back('.');
    // Space that is free but not available to the user counts as used: 100 total, 30 free and 25
    // available give 75.
    const std::uint64_t used = d.bytesTotal - d.bytesAvailable;
    addSeven(used, d.bytesAvailable, d.bytesFree, d.bytesTotal);
    sumUsed += used;
    sumAvailable += d.bytesAvailable;
    sumFree += d.bytesFree;
    sumTotal += d.bytesTotal;
  }
  name.assign("os.disk.");
  addSeven(sumUsed, sumAvailable, sumFree, sumTotal);
  return s;
}

void GetDisksUsage(chan::Chan<telemetry::Sample>& samples, std::uint64_t host,
                   chan::Chan<polytick::Tick>& ticks, checkin::State& state, const DiskCalls& calls,
                   std::chrono::milliseconds deadline, const MountFilter& ignore) {
  FreeSpacePass pass(calls.GetDiskFreeSpaceEx, deadline);
  std::optional<polytick::Tick> lastNoAnswerLog;
  std::vector<diskUsage> drives;
  // An empty list fails again every second for as long as it lasts (a chroot or container
  // whose root is no mount point): logged with growing gaps, like the other collectors'
  // failures, and at once again after the list came back.
  explogger::expLoggerState listLog;
  listLog.logger = [](const std::string&, const std::string& text) { log::Warnln(text); };
  while (auto tick = ticks.Recv()) {
    const w32::DriveStrings list = calls.GetLogicalDriveStrings();
    // Good ticks are passed in too, as an empty Error, because that is how the back-off learns
    // that the list came back.
    if (!listLog.VerifyNoError(
            *tick, list.Written == 0 ? Error("Call to GetLogicalDriveStrings returned no data! "
                                             "Call Failed.")
                                     : Error())) {
      state.Error("");
      continue;
    }
    std::vector<std::string> roots =
        NullTermToStrings(std::string_view(list.Buffer)
                              .substr(0, std::min<std::size_t>(list.Written, list.Buffer.size())));
    std::erase_if(roots, [&ignore](const std::string& root) { return ignore.Ignores(root); });
    // answers[i] belongs to roots[i], so filtering comes first and roots must not change until the
    // loop below ends.
    const std::vector<FreeSpacePass::Answer> answers = pass.Run(roots);
    drives.clear();
    for (std::size_t i = 0; i < roots.size(); ++i) {
      const FreeSpacePass::Answer& a = answers[i];
      if (!a.answered) {
        // The gap is counted in tick time and shared by all drives: if two hang in the same pass,
        // only the first is named.
        if (!lastNoAnswerLog || *tick - *lastNoAnswerLog >= kNoAnswerLogGap) {
          log::Warnf("Drive %s: GetDiskFreeSpace did not answer within %v; left out until it does",
                     roots[i], deadline);
          lastNoAnswerLog = *tick;
        }
        continue;
      }
      if (!a.space.Ok) {
        log::Debugf("Drive %s: GetDiskFreeSpace failed!", roots[i]);
        continue;
      }
      drives.push_back(diskUsage{roots[i], a.space.FreeBytesAvailableToCaller,
                                 a.space.TotalNumberOfFreeBytes, a.space.TotalNumberOfBytes});
    }
    // Sent even when no drive gave an answer; the sample then holds just the totals, and the state
    // is still Ok.
    samples.Send(parseDiskUsageWindows(drives, host, TickSecond(*tick)));
    state.Ok();
  }
}

}  // namespace px::sys::stats
