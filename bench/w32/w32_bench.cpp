// CPU cost of one full pass of the Linux call layer on this machine.
//
//   w32_bench                      Google Benchmark report (CPU time per pass)
//   w32_bench --passes N           N passes and nothing else, for counting system calls with
//                                  strace -c -f or perf stat (divide by N)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "full_pass.h"

namespace px::w32::bench {
namespace {

void BM_FullPass(benchmark::State& state) {
  FullPass pass(Host::Default());
  pass.Run();  // warm: per-process files opened, mount table parsed
  PassCounts n;
  for (auto _ : state) n = pass.Run();
  state.counters["processes"] = static_cast<double>(n.processes);
  state.counters["tcp_rows"] = static_cast<double>(n.tcpRows);
  state.counters["failures"] = static_cast<double>(n.failures);
  state.counters["kept_fds"] = static_cast<double>(Host::Default().Processes().KeptFds());
}
BENCHMARK(BM_FullPass)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The CPU collector's reading: the system times, and with argument 1 the steal time as well
// (a second read of /proc/stat).
void BM_CpuTimes(benchmark::State& state) {
  Host& host = Host::Default();
  FILETIME idle, kernel, user, steal;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.GetSystemTimes(&idle, &kernel, &user));
    if (state.range(0) == 1) benchmark::DoNotOptimize(host.GetSystemStealTime(&steal));
  }
}
BENCHMARK(BM_CpuTimes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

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
