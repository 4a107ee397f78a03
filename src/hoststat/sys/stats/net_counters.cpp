/*
 * Keeps one performance-counter query open from Start until destruction. Start has to succeed
 * before the first Collect, and each Read formats what the latest Collect gathered. The handles
 * sit in counters_ in the order of kNetStats, which is also the order of Read's result. The call
 * table is held by reference and must outlive the object.
 */
#include "hoststat/sys/stats/net_counters.h"

#include "log/log.h"

namespace px::sys::stats {

netCounterQuery::~netCounterQuery() {
  if (open_) calls_.PdhCloseQuery(query_);
}

bool netCounterQuery::Start(checkin::State& state) {
  w32::PdhQuery q = calls_.PdhOpenQuery();
  if (Error err = w32::PdhErrorCode(q.Status)) {
    state.Error("");
    log::Warnln("PdhOpenQuery failed:", err.Text());
    return false;
  }
  query_ = q.Query;
  // Set before the steps that can still fail, so that the destructor closes the query after a
  // half-finished Start too.
  open_ = true;
  for (std::size_t i = 0; i < kNetStats.size(); ++i) {
    w32::PdhCounter c = calls_.PdhAddCounter(query_, kNetStats[i].name);
    Error err = w32::PdhErrorCode(c.Status);
    if (!err) {
      counters_[i] = c.Counter;
      continue;
    }
    state.Error("");
    // Only the first counter's failure ends the set-up. A later one leaves 0 in its slot, and the
    // rest keep their index.
    if (i == 0) {
      log::Warnf("Error adding Performance counter %s: %s\nVerify that provider is enabled with "
                 "LODCTR /Q\nA corrupted db can be repaired with LODCTR /R",
                 kNetStats[i].name, err.Text());
      return false;
    }
    log::Warnf("Error adding Performance counter %s: %s", kNetStats[i].name, err.Text());
  }
  // A rate needs two collections; this one is the base for the first tick.
  if (Error err = w32::PdhErrorCode(calls_.PdhCollectQueryData(query_))) {
    state.Error("");
    log::Warnln("Error collecting data from Performance counters: " + err.Text());
    return false;
  }
  return true;
}

std::uint32_t netCounterQuery::Collect() { return calls_.PdhCollectQueryData(query_); }

std::array<w32::PdhCounterArray, kNetStats.size()> netCounterQuery::Read() {
  std::array<w32::PdhCounterArray, kNetStats.size()> out;
  for (std::size_t i = 0; i < kNetStats.size(); ++i) {
    out[i] = calls_.PdhGetFormattedCounterArray(counters_[i]);
  }
  return out;
}

}  // namespace px::sys::stats
