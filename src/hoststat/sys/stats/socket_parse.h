#pragma once
// Socket states and the busiest ports: the platform-free counting of the IPv4 and IPv6 TCP
// connection tables into one sample, all points of type g.
//
//   "os.net.socket.state.<state>"  connections in that TCP state, for all twelve states
//                                  ("close", "listen", ..., "delete_tcb"), zeros included
//   "os.net.socket.port.p<port>"   how often a port occurs as the local or remote port of a
//                                  connection, for at most the ten busiest ports counted 3 or more
//                                  times (port 0, which every listening socket has as its remote
//                                  port, never)

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "core/telemetry/telemetry.h"
#include "w32/w32.h"

namespace px::sys::stats {

// One port number and how often it occurs.
struct portCount {
  std::uint16_t port = 0;
  std::uint32_t count = 0;
  bool operator==(const portCount&) const = default;
};

// The busiest ports selected from candidates offered in ascending port order, busiest first.
// An entry goes in front of the entries with the same count, so among equal counts the higher
// port comes first and the lower ports fall off a full list. At most n entries; no allocation
// after construction.
class topPorts {
 public:
  explicit topPorts(std::size_t n) : n_(n) { top_.reserve(n); }
  void Offer(portCount entry);
  const std::vector<portCount>& Top() const { return top_; }
  void Clear() { top_.clear(); }

 private:
  std::size_t n_;
  std::vector<portCount> top_;  // sorted by count, high to low
};

// At most n entries of list (in ascending port order), busiest first, as topPorts orders them.
std::vector<portCount> GetTopPorts(std::size_t n, std::span<const portCount> list);

// The count of every port number, reused from tick to tick so that counting allocates nothing.
using PortTable = std::array<std::uint32_t, 65536>;

struct SocketStatus {
  telemetry::Sample Sample;
  Error Err;  // "no tcpSocketData available." when both tables are empty
  // Rows whose state is outside 1 to 12: counted in no state and for no port.
  std::uint32_t UnknownStateRows = 0;
  std::uint32_t FirstUnknownState = 0;
};

// Counts both tables into a sample. ports is scratch space, cleared here.
SocketStatus parseSocketStatusWindows(const w32::MIB_TCPTABLE& v4, const w32::MIB_TCP6TABLE& v6,
                                      std::uint64_t host, ts::Ts timestamp, PortTable& ports);

}  // namespace px::sys::stats
