#pragma once
// The CPU collector: once a tick, the system-wide CPU times since boot (summed over all
// processors, in microseconds) and the utilisation of the interval since the previous good
// reading, in parts per thousand.
//
//   "os.cpu.user_us"  d   user time
//   "os.cpu.sys_us"   d   kernel time without idle time
//   "os.cpu.idle_us"  d   idle time (I/O wait and steal time included where the platform
//                         reports them)
//   "os.cpu.total_us" d   user + sys
//   "os.cpu.util_pml" g   busy share of the last interval
//   "os.cpu.steal_us" d   steal time, only where the platform reports it (Linux)
//   "os.cpu.iowait_us" d  I/O wait time, only where the platform reports it (Linux)

#include <cstdint>
#include <optional>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/state.h"
#include "hoststat/sys/stats/calls.h"
#include "w32/w32.h"

namespace px::sys::stats {

// One reading turned into points. prevTotalUs and prevIdleUs are the total_us and idle_us of
// the previous good reading (0 before the first, so the first utilisation covers the time since
// boot). An interval without CPU time gives the IEEE quotient: NaN, or an infinity. Steal and
// I/O wait time, when given, are already counted in idle; each is added as a point of its own.
telemetry::Sample parseCpuStatusWindows(const w32::FILETIME& user, const w32::FILETIME& kernel,
                                        const w32::FILETIME& idle, std::uint64_t host,
                                        ts::Ts timestamp, double prevTotalUs, double prevIdleUs,
                                        std::optional<w32::FILETIME> steal = std::nullopt,
                                        std::optional<w32::FILETIME> iowait = std::nullopt);

// Reads on every tick until the tick queue is closed. A failed reading reports Error("") and
// leaves the previous reading in place, so the next utilisation covers the whole gap.
void GetCpusStatus(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                   chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                   const Calls& calls = Calls{});

}  // namespace px::sys::stats
