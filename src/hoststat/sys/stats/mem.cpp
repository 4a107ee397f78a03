/*
 * Turns each tick into one memory sample: the status is read and converted to gauges, swap
 * counters are added where there are any, and the sample is sent before OK is reported. A failed
 * status reading reports an error and the loop moves on to the next tick, without asking for the
 * swap counters.
 */
#include "hoststat/sys/stats/mem.h"

#include <utility>

namespace px::sys::stats {

telemetry::Sample parseMemStatusWindows(const w32::LPMEMORYSTATUSEX& status, std::uint64_t host,
                                        ts::Ts timestamp) {
  // Converted before the subtraction below: with unsigned integers, more available than total
  // would wrap to a huge number instead of going negative.
  const double total = static_cast<double>(status.UllTotalPhys);
  const double avail = static_cast<double>(status.UllAvailPhys);
  telemetry::Sample s(host, timestamp);
  s.Add("os.mem.bytes_total", total, telemetry::kGauge);
  s.Add("os.mem.bytes_free", avail, telemetry::kGauge);
  s.Add("os.mem.bytes_used", total - avail, telemetry::kGauge);
  // With 2 GiB in total and 3 GiB available the share would be 150 percent, so both percent points
  // are left out.
  if (total >= avail) {
    const double percentAvailable = avail / total * 100;
    s.Add("os.mem.percent_available", percentAvailable, telemetry::kGauge);
    s.Add("os.mem.percent_used", 100 - percentAvailable, telemetry::kGauge);
  }
  return s;
}

void addSwapPoints(const w32::SwapCounters& swap, telemetry::Sample& s) {
  if (!swap.Ok) return;
  s.Add("os.mem.pages_swapped_in", static_cast<double>(swap.PagesSwappedIn), telemetry::kDerive);
  s.Add("os.mem.pages_swapped_out", static_cast<double>(swap.PagesSwappedOut), telemetry::kDerive);
}

void GetMemStatus(chan::Chan<telemetry::Sample>& samples, std::uint64_t host,
                  chan::Chan<polytick::Tick>& ticks, checkin::State& state, const Calls& calls) {
  while (auto tick = ticks.Recv()) {
    w32::LPMEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!calls.GlobalMemoryStatusEx(&status)) {
      state.Error("");
      continue;
    }
    telemetry::Sample s = parseMemStatusWindows(status, host, TickSecond(*tick));
    addSwapPoints(calls.GetSwapCounters(), s);
    samples.Send(std::move(s));
    state.Ok();
  }
}

}  // namespace px::sys::stats
