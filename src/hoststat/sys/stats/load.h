#pragma once
// Load average and CPU frequency, where the platform has a source for them (Linux):
//
//   "os.cpu.loadavg_1m", "os.cpu.loadavg_5m", "os.cpu.loadavg_15m"  g  run-queue averages
//   "os.cpu.freq_mhz"   g  mean current frequency of the processors that report one; absent
//                          where none does (as in most virtual machines)
//
// Where the platform has no source (Windows) the load-average collector logs that it is
// unimplemented and returns, and the frequency collector returns at once.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/state.h"
#include "hoststat/sys/stats/load_parse.h"

namespace px::sys::stats {

// Where the readings come from.
struct LoadSource {
  bool measured = false;
  // The text of the load-average file; nothing when it cannot be read.
  std::function<std::optional<std::string>()> ReadLoadavg;
  // The text of each processor's current-frequency file (kHz), for the processors that have
  // one; nothing when the processor list cannot be read.
  std::function<std::optional<std::vector<std::string>>()> ReadCpuFreqs;
};

// The call layer's source: on Linux the host's proc and sys trees (HOST_PROC and HOST_SYS
// where set, as for every reading of the host); nothing measured on Windows.
LoadSource PlatformLoadSource();

// Read on every tick until the tick queue is closed; a failed or garbled reading reports
// Error("") and sends nothing.
void GetLoadavg(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                const LoadSource& source = PlatformLoadSource());
void GetCpusFreq(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                 chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                 const LoadSource& source = PlatformLoadSource());

}  // namespace px::sys::stats
