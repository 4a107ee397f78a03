#include "hoststat/sys/stats/socket_parse.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace px::sys::stats {
namespace {

// Metric names by TCP state number; index 0 is no state.
constexpr const char* kStateMetrics[13] = {
    nullptr,
    "os.net.socket.state.close",
    "os.net.socket.state.listen",
    "os.net.socket.state.syn_sent",
    "os.net.socket.state.syn_recv",
    "os.net.socket.state.established",
    "os.net.socket.state.fin_wait1",
    "os.net.socket.state.fin_wait2",
    "os.net.socket.state.close_wait",
    "os.net.socket.state.closing",
    "os.net.socket.state.last_ack",
    "os.net.socket.state.time_wait",
    "os.net.socket.state.delete_tcb",
};

constexpr std::size_t kTopPortCount = 10;
// Ports counted fewer times than this are not worth a point.
constexpr std::uint32_t kMinReportedCount = 3;

// Counts the rows of one table; a row's state slot 0 collects the rows with no valid state.
template <class Row>
void countRows(std::span<const Row> rows, std::array<std::uint32_t, 13>& states, PortTable& ports,
               SocketStatus& out) {
  for (const Row& r : rows) {
    if (r.State < 1 || r.State > 12) {
      if (out.UnknownStateRows++ == 0) out.FirstUnknownState = r.State;
      continue;
    }
    ++states[r.State];
    ++ports[r.LocalPort];
    ++ports[r.RemotePort];
  }
}

template <class Table>
auto rowsOf(const Table& t) {
  using Row = typename decltype(t.Table)::value_type;
  return std::span<const Row>(t.Table.data(), std::min<std::size_t>(t.NumEntries, t.Table.size()));
}

}  // namespace

void topPorts::Offer(portCount entry) {
  // The first position whose count is less than or equal to the entry's.
  auto at = std::partition_point(top_.begin(), top_.end(),
                                 [&](const portCount& p) { return p.count > entry.count; });
  const auto i = static_cast<std::size_t>(at - top_.begin());
  if (i >= n_) return;
  if (top_.size() == n_) top_.pop_back();
  top_.insert(top_.begin() + static_cast<std::ptrdiff_t>(i), entry);
}

std::vector<portCount> GetTopPorts(std::size_t n, std::span<const portCount> list) {
  topPorts top(n);
  for (const portCount& e : list) top.Offer(e);
  return top.Top();
}

SocketStatus parseSocketStatusWindows(const w32::MIB_TCPTABLE& v4, const w32::MIB_TCP6TABLE& v6,
                                      std::uint64_t host, ts::Ts timestamp, PortTable& ports) {
  SocketStatus out;
  out.Sample = telemetry::Sample(host, timestamp);
  if (v4.NumEntries == 0 && v6.NumEntries == 0) {
    out.Err = Error("no tcpSocketData available.");
    return out;
  }
  std::array<std::uint32_t, 13> states{};
  std::memset(ports.data(), 0, sizeof ports);
  countRows(rowsOf(v4), states, ports, out);
  countRows(rowsOf(v6), states, ports, out);

  // The table is walked in ascending port order, which is the order the selection expects.
  topPorts top(kTopPortCount);
  for (std::size_t port = 0; port < ports.size(); ++port) {
    if (ports[port] > 0) top.Offer({static_cast<std::uint16_t>(port), ports[port]});
  }
  for (const portCount& p : top.Top()) {
    if (p.count < kMinReportedCount) break;
    if (p.port == 0) continue;
    out.Sample.Add("os.net.socket.port.p" + std::to_string(p.port), p.count, telemetry::kGauge);
  }
  for (std::uint32_t s = 1; s <= 12; ++s) {
    out.Sample.Add(kStateMetrics[s], states[s], telemetry::kGauge);
  }
  return out;
}

}  // namespace px::sys::stats
