/*
 * Two tick-driven collectors, one for the load averages and one for the mean processor frequency,
 * both reading text through a LoadSource and leaving the number parsing to the parse functions.
 * Each good reading becomes a sample stamped with its tick's second, followed by Ok.
 */
#include "hoststat/sys/stats/load.h"

#include "hoststat/sys/stats/calls.h"
#include "log/log.h"
#include "w32/w32.h"

namespace px::sys::stats {

LoadSource PlatformLoadSource() {
  LoadSource s;
  s.measured = w32::HasLoadAverage();
  s.ReadLoadavg = w32::ReadLoadAverageText;
  s.ReadCpuFreqs = w32::ReadCpuFrequencyTexts;
  return s;
}

void GetLoadavg(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                const LoadSource& source) {
  // Returns before taking a tick or touching the state, so an unmeasured source may leave its two
  // functions unset.
  if (!source.measured) {
    log::Debugf("GetLoadavg unimplemented");
    return;
  }
  while (auto tick = ticks.Recv()) {
    auto text = source.ReadLoadavg();
    // An unreadable file and a garbled one both end up as an empty load and are reported alike.
    auto load = text ? parseLoadavg(*text) : std::nullopt;
    if (!load) {
      state.Error("");
      continue;
    }
    telemetry::Sample s(host, TickSecond(*tick));
    s.Add("os.cpu.loadavg_1m", (*load)[0], telemetry::kGauge);
    s.Add("os.cpu.loadavg_5m", (*load)[1], telemetry::kGauge);
    s.Add("os.cpu.loadavg_15m", (*load)[2], telemetry::kGauge);
    samplesOut.Send(std::move(s));
    state.Ok();
  }
}

void GetCpusFreq(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                 chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                 const LoadSource& source) {
  if (!source.measured) return;
  while (auto tick = ticks.Recv()) {
    auto texts = source.ReadCpuFreqs();
    if (!texts) {
      state.Error("");
      continue;
    }
    // No processor reports a frequency: nothing to send, and nothing wrong.
    if (texts->empty()) {
      state.Ok();
      continue;
    }
    // The parser also returns nothing for an empty list, so the check above must come first or
    // machines without frequency files would report errors.
    auto mhz = parseCpuFreqsMhz(*texts);
    if (!mhz) {
      state.Error("");
      continue;
    }
    telemetry::Sample s(host, TickSecond(*tick));
    s.Add("os.cpu.freq_mhz", *mhz, telemetry::kGauge);
    samplesOut.Send(std::move(s));
    state.Ok();
  }
}

}  // namespace px::sys::stats
