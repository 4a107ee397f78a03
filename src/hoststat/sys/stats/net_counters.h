#pragma once
// The performance-counter query of the network collector: open, add the four interface
// counters, prime, collect once a tick, read each counter's instances, close. Kept apart from
// the collector so that a shared query wrapper can take its place.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "hoststat/checkin/state.h"
#include "hoststat/sys/stats/net_parse.h"
#include "w32/w32.h"

namespace px::sys::stats {

// The counter calls, as a table that tests fill with fakes; by default the call layer's.
struct PdhCalls {
  std::function<w32::PdhQuery()> PdhOpenQuery = w32::PdhOpenQuery;
  std::function<w32::PdhCounter(w32::HANDLE, const std::string&)> PdhAddCounter =
      w32::PdhAddCounter;
  std::function<std::uint32_t(w32::HANDLE)> PdhCollectQueryData = w32::PdhCollectQueryData;
  std::function<w32::PdhCounterArray(w32::HANDLE)> PdhGetFormattedCounterArray =
      w32::PdhGetFormattedCounterArray;
  std::function<std::uint32_t(w32::HANDLE)> PdhCloseQuery = w32::PdhCloseQuery;
};

class netCounterQuery {
 public:
  explicit netCounterQuery(const PdhCalls& calls) : calls_(calls) {}
  ~netCounterQuery();
  netCounterQuery(const netCounterQuery&) = delete;
  netCounterQuery& operator=(const netCounterQuery&) = delete;

  // Opens the query, adds the counters of kNetStats and primes them. A failure that ends the
  // collector reports Error("") to state, logs its warning and returns false; a counter after
  // the first that cannot be added is logged and left without a handle.
  bool Start(checkin::State& state);
  // One collection of every counter; the PDH status.
  std::uint32_t Collect();
  // Every counter's instances, in table order.
  std::array<w32::PdhCounterArray, kNetStats.size()> Read();

 private:
  const PdhCalls& calls_;
  w32::HANDLE query_ = 0;
  bool open_ = false;
  std::array<w32::HANDLE, kNetStats.size()> counters_{};
};

}  // namespace px::sys::stats
