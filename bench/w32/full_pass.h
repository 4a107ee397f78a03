#pragma once
// One full pass of the call layer, as the agent's collectors make it each second: every
// system-wide wrapper once and every process once.

#include <cstdint>
#include <string>
#include <vector>

#include "w32/linux/host.h"

namespace px::w32::bench {

struct PassCounts {
  std::uint64_t processes = 0;  // processes read in full
  std::uint64_t tcpRows = 0;    // rows of both TCP tables
  std::uint64_t failures = 0;   // calls that failed (processes that ended meanwhile)
};

class FullPass {
 public:
  explicit FullPass(Host& host);
  ~FullPass();
  PassCounts Run();

 private:
  Host& host_;
  HANDLE query_ = 0;
  std::vector<HANDLE> counters_;
  std::vector<std::uint32_t> ids_;
  std::string image_;  // reused, as the collector reuses its own
};

}  // namespace px::w32::bench
