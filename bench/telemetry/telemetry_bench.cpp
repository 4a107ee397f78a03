// Cost of building, flattening and querying samples: 50 points is a system collector's
// reading, 700 the process collector's with 100 tracked programs.

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/support/alloc_count.h"
#include "core/telemetry/telemetry.h"

namespace px::telemetry {
namespace {

// Names shaped like the process collector's: a long shared prefix, then a program, then a field.
std::vector<std::string> pointNames(int n) {
  // Seven fields per program, so 700 names cover exactly 100 programs, while 50 names are seven
  // full programs and then only user_us of program_7.
  static const char* kFields[] = {"user_us", "sys_us",     "bytes_vm",     "bytes_rss",
                                  "count",   "bytes_read", "bytes_written"};
  std::vector<std::string> names;
  for (int i = 0; names.size() < static_cast<std::size_t>(n); ++i) {
    for (const char* f : kFields) {
      // Stops in the middle of a program once n names exist; the outer condition then ends the
      // loop too. Without it the result would be rounded up to a multiple of seven.
      if (names.size() == static_cast<std::size_t>(n)) break;
      std::string name = "os.ps.program_";
      name += std::to_string(i);
      name += '.';
      name += f;
      names.push_back(std::move(name));
    }
  }
  return names;
}

// Adds the points one at a time with the values 0, 1, 2 and so on, giving no size in advance, so
// whatever the sample does to grow is part of the cost wherever this is called in a timed loop.
Sample filled(const std::vector<std::string>& names) {
  Sample s(12345, 1700000000);
  double v = 0;
  for (const std::string& n : names) s.Add(n, v++, kGauge);
  return s;
}

// Reports allocations per iteration for the scope it lives in: the constructor takes the starting
// count and the destructor divides the difference by the iterations, so 1,000 allocations over 500
// iterations show as 2. Declare it after the setup and just before the loop, or the setup is
// counted too. It must be a named variable, since a temporary would be destroyed before the loop
// runs.
class Counted {
 public:
  explicit Counted(benchmark::State& state) : state_(state), start_(bench::Allocations()) {}
  ~Counted() {
    state_.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(bench::Allocations() - start_) /
                           static_cast<double>(state_.iterations()));
  }

 private:
  benchmark::State& state_;
  std::uint64_t start_;
};

void BM_BuildSample(benchmark::State& state) {
  const auto names = pointNames(static_cast<int>(state.range(0)));
  Counted counted(state);
  for (auto _ : state) {
    // The sample is destroyed at the end of each iteration, so the time includes freeing it as
    // well as building it.
    Sample s = filled(names);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_BuildSample)->Arg(50)->Arg(700);

void BM_GetObservations(benchmark::State& state) {
  // Built before Counted starts, so the counter covers only the flattening.
  const Sample s = filled(pointNames(static_cast<int>(state.range(0))));
  Counted counted(state);
  for (auto _ : state) {
    auto obs = s.GetObservations();
    benchmark::DoNotOptimize(obs);
  }
}
BENCHMARK(BM_GetObservations)->Arg(50)->Arg(700);

void BM_BuildAndFlatten(benchmark::State& state) {
  const auto names = pointNames(static_cast<int>(state.range(0)));
  Counted counted(state);
  for (auto _ : state) {
    // Flattens a temporary, where BM_GetObservations uses a const sample, so an overload for
    // temporaries, if there is one, would be picked only here.
    auto obs = filled(names).GetObservations();
    benchmark::DoNotOptimize(obs);
  }
}
BENCHMARK(BM_BuildAndFlatten)->Arg(50)->Arg(700);

// One Get per stored name, and one of a name not stored.
void BM_Get(benchmark::State& state) {
  const auto names = pointNames(static_cast<int>(state.range(0)));
  const Sample s = filled(names);
  Counted counted(state);
  for (auto _ : state) {
    for (const std::string& n : names) benchmark::DoNotOptimize(s.Get(n));
    // No generated name starts with "os.ps.absent", so this lookup misses, though it shares the
    // "os.ps." prefix. It is why the item count below is names.size() + 1, for example 51 for 50
    // names.
    benchmark::DoNotOptimize(s.Get("os.ps.absent.user_us"));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size() + 1));
}
BENCHMARK(BM_Get)->Arg(50)->Arg(700);

// Replacing points that already exist: a second Add of every name.
void BM_AddReplace(benchmark::State& state) {
  const auto names = pointNames(static_cast<int>(state.range(0)));
  Sample s = filled(names);
  Counted counted(state);
  for (auto _ : state) {
    // The names are those already stored by filled(), so the sample keeps its number of points
    // however many iterations run. The type changes from gauge to count on the first pass and
    // stays the same afterwards.
    for (const std::string& n : names) s.Add(n, 1, kCount);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_AddReplace)->Arg(50)->Arg(700);

void BM_GetMatches(benchmark::State& state) {
  const Sample s = filled(pointNames(static_cast<int>(state.range(0))));
  Counted counted(state);
  for (auto _ : state) {
    // One name in seven has this form: 100 of the 700, and 8 of the 50, because the cut-off list
    // still includes user_us of its last program.
    auto m = s.GetMatches("os.ps.%.user_us");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_GetMatches)->Arg(50)->Arg(700);

}  // namespace
}  // namespace px::telemetry

BENCHMARK_MAIN();
