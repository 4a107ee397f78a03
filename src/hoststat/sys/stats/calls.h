#pragma once
// The operating-system calls the CPU and memory collectors make, as a table that tests fill
// with fakes. By default each entry is the call layer's wrapper.

#include <chrono>
#include <functional>

#include "core/ts/ts.h"
#include "w32/w32.h"

namespace px::sys::stats {

struct Calls {
  std::function<bool(w32::SystemCpuTimes* times)> GetSystemCpuTimes = w32::GetSystemCpuTimes;
  std::function<bool(w32::LPMEMORYSTATUSEX* status)> GlobalMemoryStatusEx =
      w32::GlobalMemoryStatusEx;
  std::function<w32::SwapCounters()> GetSwapCounters = w32::GetSwapCounters;
};

// The second of a tick, in Unix seconds truncated to 32 bits.
inline ts::Ts TickSecond(std::chrono::system_clock::time_point t) {
  return static_cast<ts::Ts>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace px::sys::stats
