#pragma once
// The memory collector: once a tick, physical memory in bytes and as shares of the total.
//
//   "os.mem.bytes_total"       g   physical memory
//   "os.mem.bytes_free"        g   available to programs without swapping
//   "os.mem.bytes_used"        g   total - free
//   "os.mem.percent_available" g   free / total x 100 (only when total >= free)
//   "os.mem.percent_used"      g   100 - percent_available (likewise)
//
// Where the platform counts swapping (Linux), the swap-rate detector's inputs come along:
//
//   "os.mem.pages_swapped_in"  d   pages swapped in since boot
//   "os.mem.pages_swapped_out" d   pages swapped out since boot

#include <cstdint>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/state.h"
#include "hoststat/sys/stats/calls.h"
#include "w32/w32.h"

namespace px::sys::stats {

telemetry::Sample parseMemStatusWindows(const w32::LPMEMORYSTATUSEX& status, std::uint64_t host,
                                        ts::Ts timestamp);

// Adds the swap points when the counters were read.
void addSwapPoints(const w32::SwapCounters& swap, telemetry::Sample& s);

// Reads on every tick until the tick queue is closed; samples go to the detection queue. A
// failed reading reports Error("") and sends nothing.
void GetMemStatus(chan::Chan<telemetry::Sample>& samples, std::uint64_t host,
                  chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                  const Calls& calls = Calls{});

}  // namespace px::sys::stats
