// Cost of one pass of the process collector on this machine, through the real call layer: CPU
// time per pass, and heap allocations per pass once every process is known (they must not grow
// with the number of processes; run it beside a few thousand idle processes to see that).

#include <benchmark/benchmark.h>

#include "bench/support/alloc_count.h"
#include "hoststat/checkin/recording_state.h"
#include "hoststat/sys/ps/collector.h"

namespace px::sys::ps {
namespace {

// A status handle that keeps nothing, so the pass's own allocations are the ones counted.
struct QuietState : checkin::RecordingState {
  void Ok() override {}
  void Error(const std::string&) override {}
};

void BM_ProcessCollectorPass(benchmark::State& state) {
  Options o;
  o.agentExecutables = {"px-supervisor.exe", "px-hoststat.exe"};
  ProcessCollector c(o);
  QuietState st;
  ts::Ts t = 1'000'000;
  // Warm: every process and program seen, kept files opened, buffers grown.
  for (int i = 0; i < 3; ++i) c.Tick(t++, st);
  std::uint64_t allocs = 0, passes = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::Allocations();
    auto s = c.Tick(t++, st);
    allocs += bench::Allocations() - before;
    ++passes;
    benchmark::DoNotOptimize(s);
  }
  state.counters["processes"] = c.Data().TotalPIDs();
  state.counters["tracked"] = static_cast<double>(c.Tracked().Size());
  state.counters["allocs_per_pass"] = static_cast<double>(allocs) / static_cast<double>(passes);
}
BENCHMARK(BM_ProcessCollectorPass)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace px::sys::ps

BENCHMARK_MAIN();
