#pragma once
// Parsers of the system-wide /proc files that answer the CPU, memory and protocol-statistics
// wrappers. Each takes the file's whole text and gives nothing when a needed line or field is
// missing, truncated or not a number; lines and fields it does not know are skipped.

#include <cstdint>
#include <optional>
#include <string_view>

#include "w32/w32.h"

namespace px::w32::proc {

// The aggregate "cpu" line of /proc/stat, in clock ticks (USER_HZ).
struct CpuTimes {
  std::uint64_t User = 0;
  std::uint64_t Nice = 0;
  std::uint64_t System = 0;
  std::uint64_t Idle = 0;
  std::uint64_t Iowait = 0;
  std::uint64_t Irq = 0;
  std::uint64_t Softirq = 0;
  std::uint64_t Steal = 0;  // 0 on kernels whose line ends before it
};
std::optional<CpuTimes> ParseProcStatCpu(std::string_view text);
// The boot time ("btime"), Unix seconds.
std::optional<std::uint64_t> ParseProcStatBtime(std::string_view text);

// /proc/meminfo figures in bytes.
struct MemInfo {
  std::uint64_t Total = 0;
  std::uint64_t Available = 0;
  std::uint64_t SwapTotal = 0;
  std::uint64_t SwapFree = 0;
};
std::optional<MemInfo> ParseMeminfo(std::string_view text);

// The "Tcp:" and "Ip:" tables of /proc/net/snmp and the "Ip6" lines of /proc/net/snmp6.
// Counters wider than 32 bits keep their low 32 bits, as the platform's records do.
std::optional<MIB_TCPSTATS> ParseSnmpTcp(std::string_view text);
std::optional<MIB_IPSTATS> ParseSnmpIp(std::string_view text);
std::optional<MIB_IPSTATS> ParseSnmp6Ip(std::string_view text);

// The packed version of a kernel release such as "6.1.0-18-amd64": major in the lowest byte,
// minor in the second, the third number (the patch level) in the upper 16 bits; 0 when the
// release does not start with a number.
std::uint32_t PackVersion(std::string_view release);

// The effective capability set ("CapEff") of /proc/<pid>/status.
std::optional<std::uint64_t> ParseCapEff(std::string_view text);
// The effective user ID (the second of the four "Uid:" fields) of /proc/<pid>/status.
std::optional<std::uint64_t> ParseEffectiveUid(std::string_view text);

// A file system's space as the platform's free-space call answers it, from the statvfs
// figures (f_blocks, f_bfree, f_bavail) in blocks of `unit` bytes, seen as the caller sees the
// volume: the blocks reserved for root are no part of it. Total is used (f_blocks - f_bfree)
// plus available (f_bavail), so that used and percent free agree with df's "Used" and "Use%";
// available and free are both df's "Avail", as the platform's call answers on a volume
// without quotas (free never exceeds the total). Ok is false when the figures do not add up
// (more free blocks than blocks) or overflow.
DiskFreeSpace DiskFreeSpaceOf(std::uint64_t blocks, std::uint64_t bfree, std::uint64_t bavail,
                              std::uint64_t unit);

// Clock ticks (USER_HZ) in 100-ns units; nullopt when that does not fit 64 bits.
std::optional<std::uint64_t> ClockTicksTo100ns(std::uint64_t ticks);

}  // namespace px::w32::proc
