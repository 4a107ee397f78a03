// Cost of the event detection step on one disk-I/O sample of a host with 16 disks: the
// disk-full, swap-rate and disk-stall detectors, the last with 2 x 25 models per disk. Counts
// allocations too: once the disks are known, a quiet second allocates nothing but the points
// the stall detection adds to the sample.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/support/alloc_count.h"
#include "hoststat/afd/disk_stall.h"
#include "hoststat/events/disk_full.h"
#include "hoststat/events/swap_rate.h"

namespace px::hoststat::events {
namespace {

constexpr int kDisks = 16;

// The three detectors as the detection task runs them, with queues nobody needs to read: a
// steady series raises no event.
struct Detectors {
  chan::Chan<api_client::Event> events{10};
  chan::Chan<api_client::Event> faults{5};
  diskFullDetector diskFull{DiskFullSettings{1, 10, 5, std::chrono::hours(1)}, events};
  highSwapRateDetector swapRate{events};
  afd::DiskStallDetector diskStall{afd::DiskStallSettings{1, false, {}}, faults, events};

  void detect(telemetry::Sample& s) {
    diskFull.detect(s);
    swapRate.detect(s);
    diskStall.detect(s);
  }
};

// Running totals of one disk as the disk-I/O collector reports them, and the names it uses.
struct Disk {
  std::string tput, busy, weighted, reads, writes, queue;
  double ops = 0, busyUs = 0, weightedUs = 0;
};

std::vector<Disk> disks() {
  std::vector<Disk> d(kDisks);
  for (int i = 0; i < kDisks; i++) {
    std::string base = "os.disk.nvme" + std::to_string(i) + "n1";
    d[i].tput = base + ".tput";
    d[i].busy = base + ".total_io_us";
    d[i].weighted = base + ".weighted_io_us";
    d[i].reads = base + ".read_tput";
    d[i].writes = base + ".write_tput";
    d[i].queue = base + ".ios_in_progress";
  }
  return d;
}

// Advances every disk by one second of steady work (with a little noise) and writes the totals
// into the sample; replacing existing points allocates nothing.
void advance(telemetry::Sample& s, std::vector<Disk>& ds, std::uint64_t step) {
  s.Timestamp++;
  for (auto& d : ds) {
    d.ops += 1000 + 20 * static_cast<double>(step % 3);
    d.busyUs += 900000;
    d.weightedUs += 900000 * (20 + static_cast<double>(step % 2));
    s.Add(d.tput, d.ops, telemetry::kDerive);
    s.Add(d.busy, d.busyUs, telemetry::kDerive);
    s.Add(d.weighted, d.weightedUs, telemetry::kDerive);
    s.Add(d.reads, 600, telemetry::kGauge);
    s.Add(d.writes, 400, telemetry::kGauge);
    s.Add(d.queue, 20, telemetry::kGauge);
  }
}

// Runs the detectors on 200 samples from `next` (past the models' warm-up), then times the
// detect step alone on each further one, counting the allocations it makes. `next` readies the
// following second's sample, untimed: it returns the sample kept across seconds, or a new one.
template <class NextSample>
void measureDetect(benchmark::State& state, Detectors& det, NextSample next) {
  for (int i = 0; i < 200; i++) {
    decltype(auto) s = next();
    det.detect(s);
  }
  std::uint64_t allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    decltype(auto) s = next();
    const std::uint64_t before = bench::Allocations();
    state.ResumeTiming();
    det.detect(s);
    benchmark::ClobberMemory();
    allocs += bench::Allocations() - before;
  }
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations()));
}

// A sample that carries the same points every second (the detection's own points included, as
// after the first second): the detect step alone.
void BM_DetectSample16DisksWarm(benchmark::State& state) {
  Detectors det;
  auto ds = disks();
  telemetry::Sample s(1, 1700000000);
  std::uint64_t step = 0;
  measureDetect(state, det, [&]() -> telemetry::Sample& {
    advance(s, ds, step++);
    return s;
  });
  state.counters["events"] = static_cast<double>(det.events.Len() + det.faults.Len());
}
BENCHMARK(BM_DetectSample16DisksWarm)->Unit(benchmark::kMicrosecond);

// A new sample every second, as the collector sends them: the detect step plus the 16
// "avg_ios_in_progress" points it adds (their names and the sample's growth).
void BM_DetectSample16DisksFresh(benchmark::State& state) {
  Detectors det;
  auto ds = disks();
  telemetry::Sample prev(1, 1700000000);
  std::uint64_t step = 0;
  measureDetect(state, det, [&] {
    telemetry::Sample s = prev;
    advance(s, ds, step++);
    prev = s;
    return s;
  });
}
BENCHMARK(BM_DetectSample16DisksFresh)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace px::hoststat::events

BENCHMARK_MAIN();
