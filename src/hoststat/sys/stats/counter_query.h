#pragma once
// The performance-counter pattern of the counter-based collectors: one query, a fixed table of
// wildcard counter paths added to it in order, one priming collection (so that the first
// tick's rates cover a real interval), then one collection per tick and every row read as an
// array of per-instance values. Set-up failures end the collector: a provider whose first
// counter cannot be added is missing or its counter database is broken, and nothing later
// would read.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hoststat/checkin/state.h"
#include "w32/w32.h"

namespace px::sys::stats {

// The counter calls, as a table that tests fill with fakes; by default the call layer's.
struct PdhCalls {
  std::function<w32::PdhQuery()> PdhOpenQuery = w32::PdhOpenQuery;
  std::function<w32::PdhCounter(w32::HANDLE query, const std::string& path)> PdhAddCounter =
      w32::PdhAddCounter;
  std::function<std::uint32_t(w32::HANDLE query)> PdhCollectQueryData = w32::PdhCollectQueryData;
  std::function<w32::PdhCounterArray(w32::HANDLE counter)> PdhGetFormattedCounterArray =
      w32::PdhGetFormattedCounterArray;
  std::function<std::uint32_t(w32::HANDLE query)> PdhCloseQuery = w32::PdhCloseQuery;
};

// One row of a collector's counter table. Only handle is written at run time, by the collector
// that owns the table, when it adds the counters.
struct CounterRow {
  std::string name;          // full counter path with the wildcard instance "(*)"
  std::string metricSuffix;  // last component of the metric names built from this counter
  std::uint8_t telType = 0;  // type letter of those points
  w32::HANDLE handle = 0;    // null until added (and for a row that failed to be added)
};

// Opens the query, adds every row (storing the handles) and primes it. On a failure it reports
// Error("") to the check-in state, logs the warning that belongs to the step, closes the query
// and returns the null handle. openFailureText starts the warning of a failed open. A later
// row that cannot be added is logged and left with a null handle; the query is still returned.
w32::HANDLE OpenCounterQuery(std::vector<CounterRow>& table, std::string_view openFailureText,
                             const PdhCalls& calls, checkin::State& state);

// Closes the query on every way out of a collector.
class CounterQueryCloser {
 public:
  CounterQueryCloser(const PdhCalls& calls, w32::HANDLE query) : calls_(calls), query_(query) {}
  ~CounterQueryCloser() {
    if (query_ != 0) calls_.PdhCloseQuery(query_);
  }
  CounterQueryCloser(const CounterQueryCloser&) = delete;
  CounterQueryCloser& operator=(const CounterQueryCloser&) = delete;

 private:
  const PdhCalls& calls_;
  w32::HANDLE query_;
};

// One row as read on one tick: the status of the read and its items.
struct CounterReading {
  const CounterRow* row = nullptr;
  w32::PdhCounterArray array;
};

// Reads every row of the table, in order.
std::vector<CounterReading> ReadCounterRows(const std::vector<CounterRow>& table,
                                            const PdhCalls& calls);

}  // namespace px::sys::stats
