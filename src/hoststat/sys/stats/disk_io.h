#pragma once
// The disk-I/O collector: once a tick, per physical disk and in total, read and write
// operations per second over the interval since the previous collection and the requests
// outstanding at the instant of the collection, from three performance counters.
//
//   "os.disk.<disk>.read_tput"       g   reads per second ("os.disk.read_tput" for "_Total")
//   "os.disk.<disk>.write_tput"      g   writes per second ("os.disk.write_tput")
//   "os.disk.<disk>.ios_in_progress" g   queue length ("os.disk.ios_in_progress")
//
// Where the platform keeps running totals per disk (Linux), the inputs of the disk stall
// detector come along, per disk:
//
//   "os.disk.<disk>.tput"            d   reads + writes completed
//   "os.disk.<disk>.total_io_us"     d   time the disk was busy, microseconds
//   "os.disk.<disk>.weighted_io_us"  d   time in queue weighted by its length, microseconds

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/state.h"
#include "hoststat/sys/stats/counter_query.h"
#include "hoststat/sys/stats/disk_calls.h"

namespace px::sys::stats {

using diskStat = CounterRow;

// The disk counter table, in its fixed order.
std::vector<diskStat> DiskStatTable();

struct DiskStatusResult {
  telemetry::Sample sample;
  Error err;  // the last unreadable row's error
};

// Points from one tick's reading of every row. An unreadable row is logged at DEBUG level and
// its error returned; the other rows' points are still built.
DiskStatusResult parseDiskStatusWindows(const std::vector<CounterReading>& rows, std::uint64_t host,
                                        ts::Ts timestamp);

// The detector inputs from the disks' running totals. A disk whose totals went backwards (it
// was removed and added again, or its counters were reset) sits out that tick, and its series
// carries on from where it was, so that no point ever gives a negative rate.
class DiskTotalsSeries {
 public:
  void AddTo(const std::vector<w32::DiskIoTotal>& disks, telemetry::Sample& s);

 private:
  struct Series {
    std::uint64_t raw[3];      // the last reading
    std::uint64_t emitted[3];  // the last values sent
  };
  std::map<std::string, Series> series_;
};

// Runs the collector until the tick queue is closed: set-up as the counter pattern has it,
// then one sample per good tick on `samples`.
void GetDisksStatus(chan::Chan<telemetry::Sample>& samples, std::uint64_t host,
                    chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                    const DiskCalls& calls = DiskCalls{});

}  // namespace px::sys::stats
