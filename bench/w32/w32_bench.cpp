// CPU cost of one full pass of the Linux call layer on this machine.
//
//   w32_bench                      Google Benchmark report (CPU time per pass)
//   BM_NetCounters/N               one second of the interface collector's counter reads on a
//                                  host with N interfaces (a replayed /proc/net/dev): one
//                                  collection and the four per-interface rate arrays; the cost
//                                  per interface must not grow with N
//   w32_bench --passes N           N passes and nothing else, for counting system calls with
//                                  strace -c -f or perf stat (divide by N)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/support/alloc_count.h"
#include "core/clock/manual_clock.h"
#include "full_pass.h"
#include "testing/base/temp_dir.h"

namespace px::w32::bench {
namespace {

void BM_FullPass(benchmark::State& state) {
  FullPass pass(Host::Default());
  pass.Run();  // warm: per-process files opened, mount table parsed
  PassCounts n;
  const std::uint64_t before = px::bench::Allocations();
  for (auto _ : state) n = pass.Run();
  // Must not grow with the processes or the connection rows.
  state.counters["allocs_per_pass"] = static_cast<double>(px::bench::Allocations() - before) /
                                      static_cast<double>(state.iterations());
  state.counters["processes"] = static_cast<double>(n.processes);
  state.counters["tcp_rows"] = static_cast<double>(n.tcpRows);
  state.counters["failures"] = static_cast<double>(n.failures);
  state.counters["kept_fds"] = static_cast<double>(Host::Default().Processes().KeptFds());
}
BENCHMARK(BM_FullPass)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The CPU collector's reading: the system times with steal and I/O wait time, one read of
// /proc/stat.
void BM_CpuTimes(benchmark::State& state) {
  Host& host = Host::Default();
  SystemCpuTimes times;
  for (auto _ : state) benchmark::DoNotOptimize(host.GetSystemCpuTimes(&times));
}
BENCHMARK(BM_CpuTimes)->Unit(benchmark::kMicrosecond);

void BM_NetCounters(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  px::testing::TempDir tree;
  std::string netDev = "Inter-| Receive | Transmit\n face |bytes packets|bytes packets\n";
  for (int i = 0; i < n; ++i) {
    const std::string v = std::to_string(1000 + i);
    netDev += "veth" + std::to_string(i) + ": " + v + " " + v + " 0 0 0 0 0 0 " + v + " " + v +
              " 0 0 0 0 0 0\n";
  }
  tree.Write("proc/net/dev", netDev);
  Host::Options o;
  o.root = tree.Path();
  // A second passes between collections: each reading of the clock moves it on.
  struct SecondPerReading : clock::ManualClock {
    clock::MonoTime Monotonic() override {
      Advance(std::chrono::seconds(1));
      return ManualClock::Monotonic();
    }
  } clock;
  o.clock = &clock;
  Host host(o);
  const HANDLE query = host.PdhOpenQuery().Query;
  std::vector<HANDLE> counters;
  for (const char* path :
       {"\\Network Interface(*)\\Packets Received/sec", "\\Network Interface(*)\\Packets Sent/sec",
        "\\Network Interface(*)\\Bytes Received/sec", "\\Network Interface(*)\\Bytes Sent/sec"}) {
    counters.push_back(host.PdhAddCounter(query, path).Counter);
  }
  host.PdhCollectQueryData(query);
  std::size_t items = 0;
  for (auto _ : state) {
    host.PdhCollectQueryData(query);
    items = 0;
    for (HANDLE c : counters) items += host.PdhGetFormattedCounterArray(c).Items.size();
  }
  state.counters["items"] = static_cast<double>(items);
  state.counters["per_interface"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  host.PdhCloseQuery(query);
}
BENCHMARK(BM_NetCounters)->Arg(1024)->Arg(8192)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace px::w32::bench

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--passes") == 0) {
    px::w32::bench::FullPass pass(px::w32::Host::Default());
    const long n = std::strtol(argv[2], nullptr, 10);
    px::w32::bench::PassCounts c;
    for (long i = 0; i < n; ++i) c = pass.Run();
    std::printf("passes=%ld processes=%llu tcp_rows=%llu failures=%llu\n", n,
                static_cast<unsigned long long>(c.processes),
                static_cast<unsigned long long>(c.tcpRows),
                static_cast<unsigned long long>(c.failures));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
