// Cost of the socket collector's pass.
//
//   BM_CountAndTopTen/N   counting N connection rows (half IPv4, half IPv6) into the twelve
//                         states and the port table and choosing the busiest ten ports; the
//                         allocations per pass must not grow with N
//   BM_SocketPass         one pass on this machine: both tables through the call layer, then
//                         the count
//   BM_RawNetlinkWalk     the floor of the same rows: one sock_diag dump for both families,
//                         walked for states and ports with nothing kept
//
// Run the last two beside held connections, e.g. `tcp_pairs 5000 600 &` (10,000 rows).

#include <benchmark/benchmark.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>

#include "bench/support/alloc_count.h"
#include "hoststat/sys/stats/socket_parse.h"
#include "w32/linux/tcp_diag.h"
#include "w32/w32.h"

namespace px::sys::stats {
namespace {

using w32::proc::SendDumpRequest;

// Rows of a busy server: a few listening and server ports, ephemeral remote ports, most rows
// established, some in TIME_WAIT.
void makeRows(std::size_t n, w32::MIB_TCPTABLE* v4, w32::MIB_TCP6TABLE* v6) {
  std::mt19937 rng(42);
  const std::uint16_t servers[] = {80, 443, 8080, 5432, 6379, 22};
  std::uniform_int_distribution<int> server(0, 5), ephemeral(32768, 60999), state(0, 9);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t st = state(rng) == 0 ? w32::kMibTcpStateTimeWait : w32::kMibTcpStateEstab;
    const auto local = servers[server(rng)];
    const auto remote = static_cast<std::uint16_t>(ephemeral(rng));
    if (i % 2 == 0) {
      v4->Table.push_back({st, 0x0100007f, local, 0x0100007f, remote});
    } else {
      w32::MIB_TCP6ROW r;
      r.State = st;
      r.LocalPort = local;
      r.RemotePort = remote;
      v6->Table.push_back(r);
    }
  }
  v4->NumEntries = static_cast<std::uint32_t>(v4->Table.size());
  v6->NumEntries = static_cast<std::uint32_t>(v6->Table.size());
}

void BM_CountAndTopTen(benchmark::State& state) {
  w32::MIB_TCPTABLE v4;
  w32::MIB_TCP6TABLE v6;
  makeRows(static_cast<std::size_t>(state.range(0)), &v4, &v6);
  auto ports = std::make_unique<PortTable>();
  const std::uint64_t before = px::bench::Allocations();
  for (auto _ : state) {
    SocketStatus r = parseSocketStatusWindows(v4, v6, 1, 1, *ports);
    benchmark::DoNotOptimize(r);
  }
  state.counters["allocs/pass"] = static_cast<double>(px::bench::Allocations() - before) /
                                  static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CountAndTopTen)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_SocketPass(benchmark::State& state) {
  auto ports = std::make_unique<PortTable>();
  std::size_t rows = 0;
  const std::uint64_t before = px::bench::Allocations();
  for (auto _ : state) {
    w32::TcpTable t4 = w32::GetTcpTable(false);
    w32::Tcp6Table t6 = w32::GetTcp6Table(false);
    SocketStatus r = parseSocketStatusWindows(t4.Table, t6.Table, 1, 1, *ports);
    benchmark::DoNotOptimize(r);
    rows = t4.Table.NumEntries + t6.Table.NumEntries;
  }
  // A few per pass (the tables and the sample), however many rows there are.
  state.counters["allocs/pass"] = static_cast<double>(px::bench::Allocations() - before) /
                                  static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_SocketPass)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_RawNetlinkWalk(benchmark::State& state) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) {
    state.SkipWithError("no sock_diag socket");
    return;
  }
  static char buf[1 << 16];
  auto ports = std::make_unique<PortTable>();
  unsigned seq = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    std::uint32_t states[16] = {};
    std::memset(ports->data(), 0, sizeof *ports);
    SendDumpRequest(fd, ++seq);
    rows = 0;
    for (bool done = false; !done;) {
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      int len = static_cast<int>(r);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        ++states[m->idiag_state & 15];
        ++(*ports)[ntohs(m->id.idiag_sport)];
        ++(*ports)[ntohs(m->id.idiag_dport)];
        ++rows;
      }
    }
    benchmark::DoNotOptimize(states);
  }
  ::close(fd);
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_RawNetlinkWalk)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace px::sys::stats

BENCHMARK_MAIN();
