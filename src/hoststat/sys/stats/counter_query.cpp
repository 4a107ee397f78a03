/*
 * Prepares a performance-counter query from a table of paths and reads the table's rows.
 * OpenCounterQuery stores the handles that ReadCounterRows later uses; the read does not collect,
 * so the caller has to collect data for the tick first.
 */
#include "hoststat/sys/stats/counter_query.h"

#include "log/log.h"

namespace px::sys::stats {

w32::HANDLE OpenCounterQuery(std::vector<CounterRow>& table, std::string_view openFailureText,
                             const PdhCalls& calls, checkin::State& state) {
  const w32::PdhQuery q = calls.PdhOpenQuery();
  if (q.Status != 0) {
    state.Error("");
    log::Warnf("%s%s", openFailureText, w32::PdhErrorCode(q.Status).Text());
    return 0;
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    CounterRow& row = table[i];
    const w32::PdhCounter c = calls.PdhAddCounter(q.Query, row.name);
    row.handle = c.Status == 0 ? c.Counter : 0;
    if (c.Status == 0) continue;
    // A later row's failure also lands here, so an error in the state does not mean that the null
    // handle is returned.
    state.Error("");
    const std::string err = w32::PdhErrorCode(c.Status).Text();
    if (i == 0) {
      log::Warnf(
          "Error adding Performance counter %s: %s\nVerify that provider is enabled with LODCTR "
          "/Q\nA corrupted db can be repaired with LODCTR /R",
          row.name, err);
      calls.PdhCloseQuery(q.Query);
      return 0;
    }
    log::Warnf("Error adding Performance counter %s: %s", row.name, err);
  }
  if (const std::uint32_t s = calls.PdhCollectQueryData(q.Query); s != 0) {
    state.Error("");
    log::Warnf("Error collecting data from Performance counters: %s", w32::PdhErrorCode(s).Text());
    calls.PdhCloseQuery(q.Query);
    return 0;
  }
  return q.Query;
}

std::vector<CounterReading> ReadCounterRows(const std::vector<CounterRow>& table,
                                            const PdhCalls& calls) {
  std::vector<CounterReading> out;
  out.reserve(table.size());
  for (const CounterRow& row : table) {
    // Each reading points into the caller's table, which must outlive it and not be resized. Rows
    // with a null handle are read too, keeping positions aligned with the table.
    out.push_back(CounterReading{&row, calls.PdhGetFormattedCounterArray(row.handle)});
  }
  return out;
}

}  // namespace px::sys::stats
