#pragma once
// Network interfaces, TCP and IP statistics: the platform-free parse steps of the network
// collector. Three samples:
//
// Interfaces, type g, from the four "Network Interface(*)" performance counters:
//   "os.net.<interface>.<suffix>"  per interface (name scrubbed), "_Total" left out
//   "os.net.<suffix>"              the sum over those interfaces
//   with suffix rx_packets, tx_packets (packets/s), rx_bytes, tx_bytes (bytes/s).
// TCP, type d: "os.netstat.tcp.<field>" for activeopens, passiveopens, attemptfails,
//   estabresets, currestab, insegs, outsegs, retranssegs, inerrs, outrsts.
// IP, type d: "os.netstat.ip.<field>" for inreceives, inhdrerrors, inaddrerrors, forwdatagrams,
//   inunknownprotos, indiscards, indelivers, outrequests, outdiscards, outnoroutes,
//   reasmtimeout, reasmreqds, reasmoks, reasmfails, fragoks, fragfails, fragcreates.
// Each TCP and IP point is the IPv4 value plus the IPv6 value in 32-bit arithmetic: the sum
// wraps modulo 2^32 as the 32-bit counters themselves do, which is what the receiving side
// expects of these fields.

#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "core/telemetry/telemetry.h"
#include "w32/w32.h"

namespace px::sys::stats {

// One performance counter of the interface sample.
struct netStat {
  const char* name;          // the counter path, wildcard instance
  const char* metricSuffix;  // last component of its metric names
  std::uint8_t telType;
  double aggValue;  // starting value of the per-tick sum
};

inline constexpr std::array<netStat, 4> kNetStats{{
    {"\\Network Interface(*)\\Packets Received/sec", "rx_packets", telemetry::kGauge, 0},
    {"\\Network Interface(*)\\Packets Sent/sec", "tx_packets", telemetry::kGauge, 0},
    {"\\Network Interface(*)\\Bytes Received/sec", "rx_bytes", telemetry::kGauge, 0},
    {"\\Network Interface(*)\\Bytes Sent/sec", "tx_bytes", telemetry::kGauge, 0},
}};

struct NetStatus {
  telemetry::Sample Sample;
  Error Err;  // the last row that could not be read
};

// rows: the formatted array read for each row of kNetStats, in table order. An instance whose
// value is not valid data (a new interface without a rate yet, or one whose counters went
// backwards) or is not a finite rate of zero or more is left out of the points and the sum.
NetStatus parseNetStatusWindows(std::span<const w32::PdhCounterArray, kNetStats.size()> rows,
                                std::uint64_t host, ts::Ts timestamp);

// A failed family's record is all zero.
telemetry::Sample parseTcpNetStatsWindows(const w32::MIB_TCPSTATS& v4, const w32::MIB_TCPSTATS& v6,
                                          std::uint64_t host, ts::Ts timestamp);
telemetry::Sample parseIpNetStatsWindows(const w32::MIB_IPSTATS& v4, const w32::MIB_IPSTATS& v6,
                                         std::uint64_t host, ts::Ts timestamp);

}  // namespace px::sys::stats
