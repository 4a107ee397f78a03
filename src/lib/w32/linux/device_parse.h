#pragma once
// Parsers of the per-device files that stand in for the disk and network performance
// counters, and of the mount table that stands in for the list of drives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace px::w32::proc {

// One line of /proc/diskstats: completed reads and writes since boot, I/Os in progress, and
// the milliseconds spent doing I/O, plain and weighted by the number in progress.
struct DiskStat {
  std::string Name;
  std::uint64_t ReadsCompleted = 0;
  std::uint64_t WritesCompleted = 0;
  std::uint64_t IosInProgress = 0;
  std::uint64_t IoTimeMs = 0;
  std::uint64_t WeightedIoTimeMs = 0;
};
std::optional<std::vector<DiskStat>> ParseDiskstats(std::string_view text);

// One interface of /proc/net/dev.
struct NetDevStat {
  std::string Name;
  std::uint64_t RxBytes = 0;
  std::uint64_t RxPackets = 0;
  std::uint64_t TxBytes = 0;
  std::uint64_t TxPackets = 0;
};
std::optional<std::vector<NetDevStat>> ParseNetDev(std::string_view text);

// One mount of /proc/self/mountinfo.
struct Mount {
  std::string MountPoint;  // octal escapes (\040 for a blank) decoded
  std::string FsType;
  std::string Source;
  std::uint32_t Major = 0;
  std::uint32_t Minor = 0;
};
std::optional<std::vector<Mount>> ParseMountinfo(std::string_view text);

// The mount points that count as drives: file systems that hold data (block devices, network
// file systems, tmpfs), without pseudo and read-only image file systems, mounts under /proc,
// /sys and /dev, and the mounts that container runtimes and user sessions come and go with.
// Each device once: the first mount wins, so bind mounts do not count a volume twice.
std::vector<std::string> DriveMountPoints(const std::vector<Mount>& mounts);

// The pswpin and pswpout counters of /proc/vmstat (pages swapped in and out since boot).
std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseVmstatSwap(std::string_view text);

}  // namespace px::w32::proc
