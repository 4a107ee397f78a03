/*
 * Turns raw network readings into telemetry samples, without calling the platform. Interface
 * counters arrive as one array per row of kNetStats and become a point for each usable instance
 * plus a total per row. TCP and IP records take another path: a table pairs metric names with
 * record fields, and one shared template adds the two address families field by field. The
 * functions keep no state between calls, so rates and differences over time must come from the
 * counters or from the receiver.
 */
#include "hoststat/sys/stats/net_parse.h"

#include <cmath>
#include <string>

#include "log/log.h"

namespace px::sys::stats {
namespace {

// Per-item statuses of usable values: valid data, and valid data new since the last read.
constexpr std::uint32_t kCstatusValidData = 0;
constexpr std::uint32_t kCstatusNewData = 1;

// The finite check is needed beside the comparison: infinity passes >= 0, and one such value would
// spoil the row's sum. Zero is usable, since an idle interface has a rate of zero.
bool usable(const w32::PDH_FMT_COUNTERVALUE_ITEM& item) {
  return (item.Item.Status == kCstatusValidData || item.Item.Status == kCstatusNewData) &&
         std::isfinite(item.Item.Value) && item.Item.Value >= 0;
}

// Pairs a metric name with a pointer to the member that holds its value, so that one loop serves
// both record types.
template <class Record>
struct sentField {
  const char* metric;
  std::uint32_t Record::*field;
};

// Table order is the order of the points in the sample, and a field without a row is not sent.
// familySums gives all rows the type kDerive, so a field that needs another type cannot simply be
// added here.
constexpr sentField<w32::MIB_TCPSTATS> kTcpPoints[] = {
    {"os.netstat.tcp.activeopens", &w32::MIB_TCPSTATS::ActiveOpens},
    {"os.netstat.tcp.passiveopens", &w32::MIB_TCPSTATS::PassiveOpens},
    {"os.netstat.tcp.attemptfails", &w32::MIB_TCPSTATS::AttemptFails},
    {"os.netstat.tcp.estabresets", &w32::MIB_TCPSTATS::EstabResets},
    {"os.netstat.tcp.currestab", &w32::MIB_TCPSTATS::CurrEstab},
    {"os.netstat.tcp.insegs", &w32::MIB_TCPSTATS::InSegs},
    {"os.netstat.tcp.outsegs", &w32::MIB_TCPSTATS::OutSegs},
    {"os.netstat.tcp.retranssegs", &w32::MIB_TCPSTATS::RetransSegs},
    {"os.netstat.tcp.inerrs", &w32::MIB_TCPSTATS::InErrs},
    {"os.netstat.tcp.outrsts", &w32::MIB_TCPSTATS::OutRsts},
};

constexpr sentField<w32::MIB_IPSTATS> kIpPoints[] = {
    {"os.netstat.ip.inreceives", &w32::MIB_IPSTATS::InReceives},
    {"os.netstat.ip.inhdrerrors", &w32::MIB_IPSTATS::InHdrErrors},
    {"os.netstat.ip.inaddrerrors", &w32::MIB_IPSTATS::InAddrErrors},
    {"os.netstat.ip.forwdatagrams", &w32::MIB_IPSTATS::ForwDatagrams},
    {"os.netstat.ip.inunknownprotos", &w32::MIB_IPSTATS::InUnknownProtos},
    {"os.netstat.ip.indiscards", &w32::MIB_IPSTATS::InDiscards},
    {"os.netstat.ip.indelivers", &w32::MIB_IPSTATS::InDelivers},
    {"os.netstat.ip.outrequests", &w32::MIB_IPSTATS::OutRequests},
    {"os.netstat.ip.outdiscards", &w32::MIB_IPSTATS::OutDiscards},
    {"os.netstat.ip.outnoroutes", &w32::MIB_IPSTATS::OutNoRoutes},
    {"os.netstat.ip.reasmtimeout", &w32::MIB_IPSTATS::ReasmTimeout},
    {"os.netstat.ip.reasmreqds", &w32::MIB_IPSTATS::ReasmReqds},
    {"os.netstat.ip.reasmoks", &w32::MIB_IPSTATS::ReasmOks},
    {"os.netstat.ip.reasmfails", &w32::MIB_IPSTATS::ReasmFails},
    {"os.netstat.ip.fragoks", &w32::MIB_IPSTATS::FragOks},
    {"os.netstat.ip.fragfails", &w32::MIB_IPSTATS::FragFails},
    {"os.netstat.ip.fragcreates", &w32::MIB_IPSTATS::FragCreates},
};

// Each field of both families added in unsigned 32-bit arithmetic, wrapping as the counters do.
template <class Record, std::size_t N>
telemetry::Sample familySums(const sentField<Record> (&points)[N], const Record& v4,
                             const Record& v6, std::uint64_t host, ts::Ts timestamp) {
  telemetry::Sample s(host, timestamp);
  for (const auto& p : points) {
    // The 32-bit type makes the sum wrap before Add receives it: 4,294,967,290 + 10 becomes 4. A
    // wider type would let the sum run past 2^32.
    const std::uint32_t sum = v4.*(p.field) + v6.*(p.field);
    s.Add(p.metric, sum, telemetry::kDerive);
  }
  return s;
}

}  // namespace

// Row i of the input is named and typed by entry i of kNetStats, so the caller must read the
// counters in table order. The span's fixed size checks their number, not their order.
NetStatus parseNetStatusWindows(std::span<const w32::PdhCounterArray, kNetStats.size()> rows,
                                std::uint64_t host, ts::Ts timestamp) {
  NetStatus out;
  out.Sample = telemetry::Sample(host, timestamp);
  for (std::size_t i = 0; i < kNetStats.size(); ++i) {
    const netStat& row = kNetStats[i];
    // An unreadable row does not end the loop. Later rows are still added and a later error
    // replaces this one, so the sample may be incomplete whenever Err is set; GetNetStatus then
    // drops it.
    if (Error err = w32::PdhErrorCode(rows[i].Status); !err.ok()) {
      log::Debugf("Error reading PerformanceCounter %s: %s", row.name, err.Text());
      out.Err = err;
    }
    const std::string suffix = row.metricSuffix;
    double sum = row.aggValue;
    for (const w32::PDH_FMT_COUNTERVALUE_ITEM& item : rows[i].Items) {
      // "_Total" is itself a sum over the instances, and adding it would count the traffic twice.
      if (item.Name == "_Total" || !usable(item)) continue;
      out.Sample.Add("os.net." + telemetry::ScrubMetricNameComponent(item.Name) + "." + suffix,
                     item.Item.Value, row.telType);
      sum += item.Item.Value;
    }
    // Sent even when no instance was usable; the total is then the row's starting value, 0.
    out.Sample.Add("os.net." + suffix, sum, row.telType);
  }
  return out;
}

// An all-zero record leaves the other family's values unchanged, which is why the collector can
// clear the record of a family it could not read and still call this.
telemetry::Sample parseTcpNetStatsWindows(const w32::MIB_TCPSTATS& v4, const w32::MIB_TCPSTATS& v6,
                                          std::uint64_t host, ts::Ts timestamp) {
  return familySums(kTcpPoints, v4, v6, host, timestamp);
}

telemetry::Sample parseIpNetStatsWindows(const w32::MIB_IPSTATS& v4, const w32::MIB_IPSTATS& v6,
                                         std::uint64_t host, ts::Ts timestamp) {
  return familySums(kIpPoints, v4, v6, host, timestamp);
}

}  // namespace px::sys::stats
