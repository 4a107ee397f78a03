#pragma once
// The disk-space collector: once a tick, per drive and over all drives that answered, the
// bytes used, available (to the agent's user, quotas respected), free and total, the share
// available, and the fill and reclaim series (levels sent as running totals, so that the
// receiving side sees the rates at which a volume fills up and gives space back).
//
//   "os.disk.<drive>.bytes_used"      g   total - available ("os.disk.bytes_used" summed)
//   "os.disk.<drive>.fill_tput"       d   the same number
//   "os.disk.<drive>.bytes_available" g   available to the agent's user
//   "os.disk.<drive>.reclaim_tput"    d   the same number
//   "os.disk.<drive>.bytes_free"      g   free on the volume
//   "os.disk.<drive>.bytes_total"     g   size, as the agent's user sees it
//   "os.disk.<drive>.percent_free"    g   available x 100 / total

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/state.h"
#include "hoststat/sys/stats/disk_calls.h"
#include "hoststat/sys/stats/disk_free_space.h"
#include "hoststat/sys/stats/mount_filter.h"

namespace px::sys::stats {

// One drive that answered.
struct diskUsage {
  std::string driveName;  // the root path as the system lists it, e.g. C:\ or /data
  std::uint64_t bytesAvailable = 0;
  std::uint64_t bytesFree = 0;
  std::uint64_t bytesTotal = 0;
};

// Splits at every NUL, in order; a last empty string (the list's terminator) is dropped.
std::vector<std::string> NullTermToStrings(std::string_view bytes);

// The seven points per drive and the seven totals. With no drives the totals are 0 and the
// total percent_free is not a number (0 x 100 / 0).
telemetry::Sample parseDiskUsageWindows(const std::vector<diskUsage>& drives, std::uint64_t host,
                                        ts::Ts timestamp);

// Runs the collector until the tick queue is closed. Free space is asked through a
// FreeSpacePass with the given deadline per drive. Mounts that `ignore` matches are left out
// as the drives are listed: neither asked nor in the sample, so the disk-full detector, which
// reads the sample, never sees them either.
void GetDisksUsage(chan::Chan<telemetry::Sample>& samples, std::uint64_t host,
                   chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                   const DiskCalls& calls = DiskCalls{},
                   std::chrono::milliseconds deadline = FreeSpacePass::kDefaultDeadline,
                   const MountFilter& ignore = MountFilter{});

}  // namespace px::sys::stats
