// Cost of the scrape endpoint's own work at 1,000 series: one second of samples taken into the
// page (mapping and setting every point), and one scrape's page written in each format.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/support/alloc_count.h"
#include "hoststat/prom/page.h"

namespace px::prom {
namespace {

// One second of readings as the collectors make them: the process collector's 100 programs
// (700 points), 40 interfaces (160), 20 disks (120) and the CPU, memory and TCP counters.
std::vector<telemetry::Sample> second(ts::Ts t) {
  std::vector<telemetry::Sample> out;
  telemetry::Sample ps(4242, t);
  const char* fields[] = {
      "user_us",       "sys_us", "bytes_resident_mem", "bytes_virtual_mem", "bytes_read",
      "bytes_written", "count"};
  // 100 programs times 7 fields give the 700 points. Names do not depend on t, so two seconds
  // carry the same names, while values move with it: program 2 reads 2002 at t = 1 and 2003 at t =
  // 2.
  for (int p = 0; p < 100; ++p) {
    for (const char* f : fields) {
      ps.Add("os.ps.program_" + std::to_string(p) + "." + f, p * 1000.5 + t, telemetry::kGauge);
    }
  }
  out.push_back(std::move(ps));
  telemetry::Sample net(4242, t);
  for (int i = 0; i < 40; ++i) {
    for (const char* f : {"rx_bytes", "tx_bytes", "rx_packets", "tx_packets"}) {
      net.Add("os.net.eth" + std::to_string(i) + "." + f, i * 17.25 + t, telemetry::kGauge);
    }
  }
  out.push_back(std::move(net));
  telemetry::Sample disk(4242, t);
  for (int i = 0; i < 20; ++i) {
    const std::string d = "os.disk.sd" + std::to_string(i) + ".";
    // The three gauges of a disk stay the same whatever t is; the three running totals below grow
    // by one per second.
    disk.Add(d + "read_tput", i, telemetry::kGauge);
    disk.Add(d + "write_tput", i * 2.5, telemetry::kGauge);
    disk.Add(d + "ios_in_progress", 1, telemetry::kGauge);
    disk.Add(d + "tput", 1e6 + t, telemetry::kDerive);
    disk.Add(d + "total_io_us", 3e9 + t, telemetry::kDerive);
    disk.Add(d + "weighted_io_us", 4e9 + t, telemetry::kDerive);
  }
  out.push_back(std::move(disk));
  telemetry::Sample cpu(4242, t);
  for (const char* n : {"os.cpu.user_us", "os.cpu.sys_us", "os.cpu.idle_us", "os.cpu.total_us"}) {
    cpu.Add(n, 1e12 + t, telemetry::kDerive);
  }
  cpu.Add("os.cpu.util_pml", 532.5, telemetry::kGauge);
  cpu.Add("agents.px_hoststat.metrics_sent.count", 1000, telemetry::kCount);
  // These 11 counters bring this sample to 17 points and the whole second to 700 + 160 + 120 + 17
  // = 997.
  for (int i = 0; i < 11; ++i) {
    cpu.Add("os.netstat.tcp.counter" + std::to_string(i), 1e7 + t, telemetry::kDerive);
  }
  out.push_back(std::move(cpu));
  return out;
}

// Measures taking points whose names the page has already been given, not the first arrival of
// each name.
void BM_TakeOneSecond(benchmark::State& state) {
  Mapper mapper;
  Page page;
  // Both seconds are built ahead, so making names and samples costs nothing in the timed loop or
  // in the allocation count.
  std::vector<std::vector<telemetry::Sample>> seconds = {second(1), second(2)};
  for (const auto& s : seconds[0]) page.Take(mapper, s, {});
  std::string out;
  // One page is written before the allocation count starts, so work done only for a first render
  // stays out of the figures.
  page.Render(Format::kText, out);
  std::size_t i = 0, points = 0;
  const std::uint64_t before = bench::Allocations();
  for (auto _ : state) {
    // The index alternates, starting with seconds[1] because seconds[0] was taken above. Values
    // that depend on t therefore change on every iteration instead of being set again to what they
    // were.
    for (const auto& s : seconds[++i % 2]) {
      page.Take(mapper, s, {});
      points += s.Points().size();
    }
  }
  state.counters["series"] = static_cast<double>(page.Size());
  // kAvgIterations divides the difference by the iteration count, giving allocations for one whole
  // second of samples, not for one point.
  state.counters["allocs/op"] = benchmark::Counter(
      static_cast<double>(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(static_cast<std::int64_t>(points));
}
BENCHMARK(BM_TakeOneSecond);

void BM_Render(benchmark::State& state) {
  const Format f = state.range(0) == 0 ? Format::kText : Format::kOpenMetrics;
  Mapper mapper;
  Page page;
  for (const auto& s : second(1)) page.Take(mapper, s, {});
  std::string out;
  // This first render grows the buffer to page size. Clearing it in the loop empties the string
  // but in practice keeps its capacity, so the timed renders measure writing rather than growth of
  // the output.
  page.Render(f, out);
  for (auto _ : state) {
    out.clear();
    page.Render(f, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["series"] = static_cast<double>(page.Size());
  // The buffer is cleared before each render, so its size here is that of one page, not the sum
  // over iterations.
  state.counters["bytes"] = static_cast<double>(out.size());
}
// Argument 0 selects the text format and 1 selects OpenMetrics, each over the same page contents.
BENCHMARK(BM_Render)->Arg(0)->Arg(1);

}  // namespace
}  // namespace px::prom
BENCHMARK_MAIN();
