/*
 * Provides two collectors that send no samples: one just logs a line, the other just opens and
 * closes a ticker subscription.
 */
#include "hoststat/sys/stats/unmeasured.h"

#include "log/log.h"

namespace px::sys::stats {

void GetLoadavg(chan::Chan<telemetry::Sample>&, std::uint64_t, chan::Chan<polytick::Tick>&,
                checkin::State&) {
  log::Debugf("GetLoadavg unimplemented");
}

void GetCpusFreq(polytick::Ticker& ticker) {
  auto sub = ticker.Subscribe("GetCpusFreq");
  sub->C();
  sub->Unsubscribe();
}

}  // namespace px::sys::stats
