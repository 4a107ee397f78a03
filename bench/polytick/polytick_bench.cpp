// Cost of one base tick handed to every subscriber. The subscribers never read, so each tick
// takes the previous one out and counts it as dropped: the most work a tick can do.
// One iteration is a batch of 1000 ticks; us_per_tick is the figure to read, and
// allocs_per_tick must stay 0.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bench/support/alloc_count.h"
#include "core/polytick/polytick.h"

namespace px::polytick {
namespace {

// Hands out a batch of ticks as fast as the Ticker takes them, and tells when the Ticker has
// served the whole batch (it asks for the next tick only after serving the previous one).
class BatchSource : public TickSource {
 public:
  void RunBatch(int ticks) {
    std::unique_lock<std::mutex> l(mu_);
    remaining_ = ticks;
    done_ = false;
    cv_.notify_all();
    cv_.wait(l, [&] { return done_; });
  }
  std::optional<Tick> Next() override {
    std::unique_lock<std::mutex> l(mu_);
    if (remaining_ == 0) {
      done_ = true;
      cv_.notify_all();
      cv_.wait(l, [&] { return stopped_ || remaining_ > 0; });
    }
    if (stopped_) return std::nullopt;
    remaining_--;
    next_ += std::chrono::seconds(1);
    return next_;
  }
  void Stop() override {
    std::lock_guard<std::mutex> l(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int remaining_ = 0;
  bool done_ = false;
  bool stopped_ = false;
  Tick next_{};
};

void BM_Tick(benchmark::State& state) {
  const int subscribers = static_cast<int>(state.range(0));
  const bool lostTickRule = state.range(1) != 0;
  constexpr int kTicksPerBatch = 1000;

  auto source = std::make_shared<BatchSource>();
  auto ticker = NewWithSource(source);
  std::vector<std::shared_ptr<Subscriber>> subs;
  for (int i = 0; i < subscribers; i++) {
    subs.push_back(ticker->Subscribe("os.task" + std::to_string(i)));
    subs.back()->C();
    if (lostTickRule) subs.back()->NukeOnDroppedRate(99);
  }
  source->RunBatch(1);  // the first tick fills every queue

  std::uint64_t allocs = 0;
  std::int64_t ticks = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::uint64_t before = bench::Allocations();
    auto start = std::chrono::steady_clock::now();
    source->RunBatch(kTicksPerBatch);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    allocs += bench::Allocations() - before;
    ticks += kTicksPerBatch;
    seconds += elapsed.count();
    state.SetIterationTime(elapsed.count());
  }
  state.counters["us_per_tick"] = seconds * 1e6 / static_cast<double>(ticks);
  state.counters["allocs_per_tick"] = static_cast<double>(allocs) / static_cast<double>(ticks);
  state.counters["dropped"] = static_cast<double>(ticker->Dropped());
  ticker->Stop();
  for (auto& s : subs) s->Unsubscribe();
}
BENCHMARK(BM_Tick)
    ->ArgNames({"subscribers", "lost_tick_rule"})
    ->Args({1, 0})
    ->Args({30, 0})
    ->Args({30, 1})
    ->Args({100, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace px::polytick

BENCHMARK_MAIN();
