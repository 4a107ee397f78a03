#include "hoststat/sys/missed_ticks.h"

#include <chrono>

#include "hoststat/sys/tick_second.h"

namespace px::sys {

WaitTick OneSecondTimer(std::shared_ptr<polytick::Ticker> ticker) {
  return [ticker] {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto next = floor<seconds>(now) + seconds(1);
    chan::Unit u;
    // At 12.3 s this waits 0.7 s, until 13. A stop ends the wait early, so the clock is read again
    // for the time returned.
    ticker->StopCh().RecvFor(u, next - now);
    return system_clock::now();
  };
}

void GetMissedMultiticks(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                         const std::string& agentName,
                         const std::vector<std::shared_ptr<polytick::Ticker>>& tickers,
                         const WaitTick& waitTick) {
  const std::string q = "agents." + telemetry::ScrubMetricNameComponent(agentName) + ".";
  std::vector<std::int64_t> remembered(tickers.size(), 0);
  std::vector<bool> finished(tickers.size(), false);
  std::size_t unfinished = tickers.size();
  if (unfinished == 0) return;
  for (;;) {
    const polytick::Tick now = waitTick();
    telemetry::Sample s(host, TickSecond(now));
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < tickers.size(); ++i) {
      polytick::Ticker& t = *tickers[i];
      const std::int64_t dropped = t.Dropped();
      if (!finished[i]) {
        if (t.Stopped()) {
          finished[i] = true;
          if (--unfinished == 0) return;
        }
        if (dropped != remembered[i]) {
          remembered[i] = dropped;
          for (const auto& [name, count] : t.DroppedDetails()) {
            if (count == 0 || name == "ticker") continue;
            const std::string scrubbed = telemetry::ScrubMetricNameComponent(name);
            if (scrubbed.empty()) continue;
            s.Add(q + scrubbed + ".dropped_ticks", static_cast<double>(count), telemetry::kGauge);
          }
        }
      }
      sum += dropped;
    }
    s.Add(q + "dropped_ticks", static_cast<double>(sum), telemetry::kCount);
    samplesOut.Send(std::move(s));
  }
}

}  // namespace px::sys
