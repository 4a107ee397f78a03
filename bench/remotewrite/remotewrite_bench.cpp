// Cost of remote write on the agent's side, per sample: mapping a sample's points to series and
// gathering them (every second), and encoding and compressing one interval's request (every
// few seconds); the heap allocations each makes and the compressed bytes per sample.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/support/alloc_count.h"
#include "hoststat/prom/mapper.h"
#include "hoststat/remotewrite/batch.h"

namespace px::remotewrite {
namespace {

// One second of a host's points: CPU and memory, 4 disks, 3 interfaces, socket states and
// `programs` programs of 7 points each.
telemetry::Sample second(ts::Ts t, int programs) {
  telemetry::Sample s(4242, t);
  const double v = t % 97;
  for (const char* n : {"os.cpu.util_pml", "os.cpu.user_us", "os.cpu.sys_us", "os.cpu.idle_us",
                        "os.mem.bytes_used", "os.mem.bytes_free", "os.mem.percent_used"}) {
    s.Add(n, 1000 + v, 'g');
  }
  for (const char* d : {"sda", "sdb", "nvme0n1", "nvme1n1"}) {
    for (const char* l : {"read_tput", "write_tput", "ios_in_progress", "avg_ios_in_progress"}) {
      s.Add(std::string("os.disk.") + d + "." + l, v * 3.5, 'g');
    }
  }
  for (const char* i : {"eth0", "eth1", "docker0"}) {
    for (const char* l : {"rx_bytes", "tx_bytes", "rx_packets", "tx_packets"}) {
      s.Add(std::string("os.net.") + i + "." + l, v * 1500, 'g');
    }
  }
  for (const char* st : {"established", "time_wait", "listen", "close_wait", "syn_sent"}) {
    s.Add(std::string("os.net.socket.state.") + st, v, 'g');
  }
  for (int p = 0; p < programs; ++p) {
    const std::string base = "os.ps.program_" + std::to_string(p) + ".";
    for (const char* l : {"user_us", "sys_us", "bytes_resident_mem", "bytes_virtual_mem",
                          "bytes_read", "bytes_written", "count"}) {
      s.Add(base + l, v * (p + 1) * 4096, 'g');
    }
  }
  return s;
}

// Mapping and gathering one second's sample, as the batching task does it.
void BM_GatherSecond(benchmark::State& state) {
  prom::Mapper mapper;
  Batcher batcher;
  ts::Ts t = 1767312000;
  const telemetry::Sample s = second(t, static_cast<int>(state.range(0)));
  auto gather = [&] {
    mapper.Map(s, [&](const prom::Series& series, double value, std::int64_t ms) {
      batcher.Add(series.key, series.family->name, series.labels, ms, value);
    });
  };
  gather();
  (void)batcher.Flush();  // the series are known from here on, as in the steady state
  std::uint64_t allocs = 0, gathered = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::Allocations();
    gather();
    allocs += bench::Allocations() - before;
    ++gathered;
    if (batcher.Pending() > 100000) {
      state.PauseTiming();
      (void)batcher.Flush();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * s.GetNumMetrics());
  state.counters["allocs_per_second"] = static_cast<double>(allocs) / static_cast<double>(gathered);
}
BENCHMARK(BM_GatherSecond)->Arg(100)->Arg(300);

// Encoding and compressing a 5-second interval into its request.
void BM_FlushInterval(benchmark::State& state) {
  prom::Mapper mapper;
  Batcher batcher;
  const int programs = static_cast<int>(state.range(0));
  std::vector<telemetry::Sample> seconds;
  for (int i = 0; i < 5; ++i) seconds.push_back(second(1767312000 + i, programs));
  std::uint64_t allocs = 0, bytes = 0, samples = 0, requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& s : seconds) {
      mapper.Map(s, [&](const prom::Series& series, double value, std::int64_t ms) {
        batcher.Add(series.key, series.family->name, series.labels, ms, value);
      });
    }
    const std::uint64_t before = bench::Allocations();
    state.ResumeTiming();
    auto bodies = batcher.Flush();
    state.PauseTiming();
    allocs += bench::Allocations() - before;
    for (const Body& b : bodies) {
      bytes += b.bytes.size();
      samples += b.samples;
      ++requests;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  state.counters["bytes_per_sample"] = static_cast<double>(bytes) / static_cast<double>(samples);
  state.counters["allocs_per_request"] =
      static_cast<double>(allocs) / static_cast<double>(requests);
}
BENCHMARK(BM_FlushInterval)->Arg(100)->Arg(300);

}  // namespace
}  // namespace px::remotewrite

BENCHMARK_MAIN();
