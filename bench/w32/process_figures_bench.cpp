// CPU cost of one pass over every process's figures (listing, times, memory, I/O counters,
// image), as the process collector asks them, from the two readers of the process table:
//
//   process_figures_bench          BM_ProcessFigures/files: every process's stat, statm and io
//                                  files kept open and re-read (the whole budget the table
//                                  could be given); BM_ProcessFigures/tasks: the kernel's task
//                                  iterator (skipped where it cannot load)
//
// Run it beside many processes (../shared/bench/limit/spawn_procs) to see the cost per process.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/support/alloc_count.h"
#include "w32/linux/process_table.h"

namespace px::w32::proc {
namespace {

std::size_t pass(ProcessTable& table, std::vector<std::uint32_t>& ids, std::string& image) {
  std::uint32_t bytes = 0;
  if (!table.Enum(ids, &bytes)) return 0;
  const std::size_t n = bytes / sizeof(std::uint32_t);
  for (std::size_t i = 0; i < n; ++i) {
    const HANDLE h = table.Open(ids[i]);
    if (h == 0) continue;
    FILETIME c, e, k, u;
    table.Image(h, &image);
    benchmark::DoNotOptimize(table.Times(h, &c, &e, &k, &u));
    benchmark::DoNotOptimize(table.Memory(h));
    benchmark::DoNotOptimize(table.Io(h));
    table.Close(h);
  }
  return n;
}

void BM_ProcessFigures(benchmark::State& state, bool tasks) {
  const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unique_ptr<TaskIterator> iterator;
  if (tasks) {
    std::string why;
    iterator = TaskIterator::Load(&why);
    if (!iterator) {
      state.SkipWithError(("the task iterator cannot load: " + why).c_str());
      ::close(procFd);
      return;
    }
  }
  const std::size_t budget = tasks ? 0 : std::size_t{1} << 20;
  {
    ProcessTable table(procFd, 0, budget, std::move(iterator));
    std::vector<std::uint32_t> ids(1 << 17);
    std::string image;
    for (int i = 0; i < 3; ++i) pass(table, ids, image);  // warm: files opened, images read
    std::size_t n = 0;
    const std::uint64_t before = px::bench::Allocations();
    for (auto _ : state) n = pass(table, ids, image);
    state.counters["allocs_per_pass"] = static_cast<double>(px::bench::Allocations() - before) /
                                        static_cast<double>(state.iterations());
    state.counters["processes"] = static_cast<double>(n);
    state.counters["kept_fds"] = static_cast<double>(table.KeptFds());
    state.counters["from_tasks"] = table.FromTasks() ? 1 : 0;
  }
  ::close(procFd);
}
BENCHMARK_CAPTURE(BM_ProcessFigures, files, false)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_ProcessFigures, tasks, true)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace px::w32::proc

BENCHMARK_MAIN();
