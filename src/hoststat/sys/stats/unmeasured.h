#pragma once
// The two collectors of the task set that measure nothing on this platform: load average and
// CPU frequency. They exist so that the task set, its ticker subscriptions and its check-in
// entries are the same everywhere.

#include <cstdint>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/state.h"

namespace px::sys::stats {

// Logs "GetLoadavg unimplemented" at DEBUG level and returns without reading a tick.
void GetLoadavg(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                chan::Chan<polytick::Tick>& ticks, checkin::State& state);

// Subscribes to the ticker as "GetCpusFreq", takes its tick queue and unsubscribes at once.
void GetCpusFreq(polytick::Ticker& ticker);

}  // namespace px::sys::stats
