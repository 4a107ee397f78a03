// CPU cost of one pass of the disk I/O and disk space collectors on this machine, beside the
// floor: the raw reads of the same sources (the disk counters file re-read through a kept
// descriptor, the mount table's change check, statvfs of every drive) and one hand-off
// between two threads and back, which the free-space pass adds by asking off the collector's
// thread. The collectors' budget is 1.3 x raw reads + one hand-off.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/alloc_count.h"
#include "hoststat/sys/stats/disk_io.h"
#include "hoststat/sys/stats/disk_usage.h"
#include "w32/w32.h"

namespace px::sys::stats {
namespace {

std::vector<std::string> drives() {
  const w32::DriveStrings d = w32::GetLogicalDriveStrings();
  return NullTermToStrings(std::string_view(d.Buffer).substr(0, d.Written));
}

void BM_RawReads(benchmark::State& state) {
  const int diskstats = ::open("/proc/diskstats", O_RDONLY | O_CLOEXEC);
  const int mountinfo = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  const std::vector<std::string> roots = drives();
  char buf[65536];
  for (auto _ : state) {
    benchmark::DoNotOptimize(::pread(diskstats, buf, sizeof buf, 0));
    pollfd p{mountinfo, POLLPRI, 0};
    benchmark::DoNotOptimize(::poll(&p, 1, 0));
    for (const std::string& r : roots) {
      struct statvfs v {};
      benchmark::DoNotOptimize(::statvfs(r.c_str(), &v));
    }
  }
  state.counters["drives"] = static_cast<double>(roots.size());
  ::close(diskstats);
  ::close(mountinfo);
}
BENCHMARK(BM_RawReads)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// One job handed to another thread and its answer handed back.
void BM_HandOff(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  int posted = 0, done = 0;
  bool quit = false;
  std::thread worker([&] {
    std::unique_lock<std::mutex> l(mu);
    for (;;) {
      cv.wait(l, [&] { return posted != done || quit; });
      if (quit) return;
      ++done;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> l(mu);
    ++posted;
    cv.notify_all();
    cv.wait(l, [&] { return done == posted; });
  }
  {
    std::lock_guard<std::mutex> l(mu);
    quit = true;
  }
  cv.notify_all();
  worker.join();
}
BENCHMARK(BM_HandOff)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// The work of one tick of both collectors, as their loops do it. inlineFreeSpace: the free-space
// calls made on the benchmark's own thread instead of the worker, to tell the collectors' own
// cost from the hand-off's.
void collectorsPass(benchmark::State& state, bool inlineFreeSpace) {
  const DiskCalls calls;
  std::vector<diskStat> table = DiskStatTable();
  const w32::HANDLE query = w32::PdhOpenQuery().Query;
  for (diskStat& row : table) row.handle = calls.PdhAddCounter(query, row.name).Counter;
  calls.PdhCollectQueryData(query);
  DiskTotalsSeries totals;
  FreeSpacePass pass(calls.GetDiskFreeSpaceEx);
  std::size_t points = 0;
  std::vector<diskUsage> usage;  // kept between ticks, as the collector keeps it
  const std::uint64_t allocsBefore = px::bench::Allocations();
  for (auto _ : state) {
    // Disk I/O.
    calls.PdhCollectQueryData(query);
    DiskStatusResult r = parseDiskStatusWindows(ReadCounterRows(table, calls), 1, 2);
    w32::DiskIoTotals t = calls.GetDiskIoTotals(query);
    totals.AddTo(t.Disks, r.sample);
    // Disk space.
    const w32::DriveStrings list = calls.GetLogicalDriveStrings();
    const std::vector<std::string> roots =
        NullTermToStrings(std::string_view(list.Buffer).substr(0, list.Written));
    std::vector<FreeSpacePass::Answer> answers;
    if (inlineFreeSpace) {
      for (const std::string& r : roots) answers.push_back({true, calls.GetDiskFreeSpaceEx(r)});
    } else {
      answers = pass.Run(roots);
    }
    usage.clear();
    for (std::size_t i = 0; i < roots.size(); ++i) {
      if (!answers[i].answered || !answers[i].space.Ok) continue;
      const w32::DiskFreeSpace& s = answers[i].space;
      usage.push_back(diskUsage{roots[i], s.FreeBytesAvailableToCaller, s.TotalNumberOfFreeBytes,
                                s.TotalNumberOfBytes});
    }
    telemetry::Sample u = parseDiskUsageWindows(usage, 1, 2);
    points = static_cast<std::size_t>(r.sample.GetNumMetrics() + u.GetNumMetrics());
    benchmark::DoNotOptimize(points);
  }
  state.counters["points"] = static_cast<double>(points);
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(px::bench::Allocations() - allocsBefore),
                         benchmark::Counter::kAvgIterations);
  calls.PdhCloseQuery(query);
}
void BM_CollectorsPass(benchmark::State& state) { collectorsPass(state, false); }
void BM_CollectorsPassNoHandOff(benchmark::State& state) { collectorsPass(state, true); }
BENCHMARK(BM_CollectorsPass)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_CollectorsPassNoHandOff)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace px::sys::stats

BENCHMARK_MAIN();
