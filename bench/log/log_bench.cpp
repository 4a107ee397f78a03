// Cost of one log line to a destination that discards it: the text, the date and time header
// (read and formatted under the logger's lock, which keeps lines in time order) and the lock
// itself, from one thread and from several at once.

#include <benchmark/benchmark.h>

#include <memory>
#include <string_view>

#include "log/log.h"

namespace px::log {
namespace {

class nullSink : public Sink {
 public:
  void WriteLine(std::string_view line) override { benchmark::DoNotOptimize(line.data()); }
};

// Installed before any benchmark thread runs.
const bool kDiscarding = [] {
  SetOutput(std::make_shared<nullSink>());
  return true;
}();

void BM_LogLine(benchmark::State& state) {
  benchmark::DoNotOptimize(kDiscarding);
  for (auto _ : state) Printf("checkin %s after %d ms", "OK", 12);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace
}  // namespace px::log

BENCHMARK_MAIN();
