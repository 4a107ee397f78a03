// Cost of preparing a check-in request body: writing the JSON and compressing it with gzip.

#include <benchmark/benchmark.h>

#include "api-client/body.h"
#include "api-client/records.h"

namespace px::api_client {
namespace {

// The empty vector put in the Tasks place is what the loop appends to through Tasks->. States
// cycle with i % 4, and only the "OK" rows have an empty message. With 30 tasks that is 8 empty
// messages and 22 carrying <, > and &, characters a JSON writer may have to escape.
AgentStatus checkin(int tasks) {
  AgentStatus st{4711, "1.7.919", 1700000000, "", 1700000060, std::vector<AgentTaskStatus>{}};
  const char* states[] = {"OK", "Warn", "Error", "Unfinished"};
  for (int i = 0; i < tasks; ++i) {
    st.Tasks->push_back({"collector.task" + std::to_string(i), states[i % 4],
                         i % 4 ? "disk C: read failed <5s> & retried" : "", 1700000059u - i});
  }
  return st;
}

void BM_CheckinJson(benchmark::State& state) {
  const AgentStatus st = checkin(30);
  std::size_t size = 0;
  for (auto _ : state) {
    // The lambda runs inside the timed loop, so writing the JSON is measured along with
    // EncodeBody's own work.
    auto r = EncodeBody([&](JsonWriter& w) { WriteJson(w, st); }, false, -1);
    size = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CheckinJson);

// Same 30-task status as BM_CheckinJson, so the time difference is the cost of compressing and the
// two "bytes" counters show the size saved.
void BM_CheckinJsonGzip(benchmark::State& state) {
  const AgentStatus st = checkin(30);
  const int level = static_cast<int>(state.range(0));
  std::size_t size = 0;
  for (auto _ : state) {
    auto r = EncodeBody([&](JsonWriter& w) { WriteJson(w, st); }, true, level);
    size = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CheckinJsonGzip)->Arg(-1)->Arg(1)->Arg(9);

}  // namespace
}  // namespace px::api_client

BENCHMARK_MAIN();
