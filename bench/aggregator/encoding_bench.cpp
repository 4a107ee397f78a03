// Throughput of the aggregator wire encoders on a typical sample, in observations per second,
// and the heap allocations they make per frame or datagram (expected: none).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/support/alloc_count.h"
#include "core/aggregator/frame_encoding.h"
#include "core/aggregator/frame_writer.h"
#include "core/aggregator/text_writer.h"

namespace px::aggregator {
namespace {

// Accepts every write and counts what it was given.
class nullClient : public Client {
 public:
  Error Close() override { return Error(); }
  bool IsPacketOriented() const override { return true; }
  void Reset() override {}
  WriteResult Write(std::string_view bytes) override {
    ++writes;
    benchmark::DoNotOptimize(bytes.data());
    return {bytes.size(), Error()};
  }
  long writes = 0;
};

// 50 points with names and values like those of one disk and network reading.
telemetry::Sample typicalSample() {
  telemetry::Sample s(1234567, 1700000000);
  const char* families[] = {"os.disk.c_.", "os.disk.d_.", "os.net.ethernet_2_.", "os.netstat.tcp.",
                            "os.mem."};
  const char* leaves[] = {"bytes_free",     "bytes_total",        "percent_free", "reads_per_sec",
                          "writes_per_sec", "bytes_sent",         "bytes_recv",   "util_pml",
                          "queue_length",   "avg_ios_in_progress"};
  int i = 0;
  for (const char* f : families) {
    for (const char* l : leaves) {
      ++i;
      s.Add(std::string(f) + l, 1000.25 * i + 0.5, i % 3 == 0 ? 'd' : 'g');
    }
  }
  return s;
}

void report(benchmark::State& state, long allocs, const nullClient& client, int points) {
  state.SetItemsProcessed(state.iterations() * points);
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocs) / static_cast<double>(std::max(1L, client.writes));
  state.counters["frames_per_sample"] =
      static_cast<double>(client.writes) / static_cast<double>(state.iterations());
}

void BM_BinaryFrames(benchmark::State& state) {
  const telemetry::Sample s = typicalSample();
  nullClient client;
  frameWriter w(client, static_cast<std::size_t>(state.range(0)), log::Logger{});
  const long before = static_cast<long>(bench::Allocations());
  for (auto _ : state) w.Send(s);
  report(state, static_cast<long>(bench::Allocations()) - before, client, s.GetNumMetrics());
}
BENCHMARK(BM_BinaryFrames)->Arg(kPacketFrameBudget)->Arg(kStreamFrameBudget);

void BM_TextDatagrams(benchmark::State& state) {
  const telemetry::Sample s = typicalSample();
  nullClient client;
  textWriter w(client, log::Logger{});
  const long before = static_cast<long>(bench::Allocations());
  for (auto _ : state) w.Send(s);
  report(state, static_cast<long>(bench::Allocations()) - before, client, s.GetNumMetrics());
}
BENCHMARK(BM_TextDatagrams);

// The encoder on flattened observations, as a receiver re-encoding decoded data would use it.
void BM_EncodeObservationsBinbuf(benchmark::State& state) {
  const std::vector<telemetry::Observation> obs = typicalSample().GetObservations();
  std::string buf;
  buf.reserve(kStreamFrameBudget);
  for (auto _ : state) {
    benchmark::DoNotOptimize(encodeObservationsBinbuf(obs, kStreamFrameBudget, buf));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(obs.size()));
}
BENCHMARK(BM_EncodeObservationsBinbuf);

}  // namespace
}  // namespace px::aggregator

BENCHMARK_MAIN();
