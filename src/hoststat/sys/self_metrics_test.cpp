#include <gtest/gtest.h>

#include <thread>

#include "hoststat/sys/api_traffic.h"
#include "hoststat/sys/missed_ticks.h"
#include "testing/collector/collector_run.h"

namespace px::sys {
namespace {

using namespace std::chrono_literals;

// The extra 5 ms put the tick off the whole second, so the timestamp checks also show that the
// fraction is dropped.
polytick::Tick at(std::int64_t unix) { return polytick::Tick(std::chrono::seconds(unix)) + 5ms; }

TEST(GetApiTraffic, TotalsAndIncreases) {
  const api_client::Stats readings[] = {
      {3, 5000, {{"hosts", 4000}, {"events", 1000}}},
      {3, 5000, {{"hosts", 4000}, {"events", 1000}}},
      {4, 5600, {{"hosts", 4600}, {"events", 1000}, {"Odd/Key", 0}}},
  };
  int n = 0;
  const auto run =
      testing::RunCollector({at(10), at(11), at(12)}, [&](auto& out, auto& ticks, auto& st) {
        GetApiTraffic(out, 7, "px-hoststat", ticks, st, [&] { return readings[n++]; });
      });

  EXPECT_EQ(run.history, (testing::History{{"OK", ""}, {"OK", ""}, {"OK", ""}}));
  ASSERT_EQ(run.samples.size(), 3u);
  auto sample = run.samples.begin();
  struct Want {
    ts::Ts t;
    std::optional<double> allBytes, allReqs;
    double bytes, reqs, hosts;
    int points;
  };
  const Want want[] = {
      {10, 5000, 3, 5000, 3, 4000, 6},
      {11, std::nullopt, std::nullopt, 5000, 3, 4000, 4},
      {12, 600, 1, 5600, 4, 4600, 7},
  };
  for (const Want& w : want) {
    SCOPED_TRACE(w.t);
    const telemetry::Sample* s = &*sample++;
    EXPECT_EQ(s->Host, 7u);
    EXPECT_EQ(s->Timestamp, w.t);
    EXPECT_EQ(s->GetNumMetrics(), w.points);
    EXPECT_EQ(s->Has("agents.all.api.total.bytes_sent"), w.allBytes.has_value());
    if (w.allBytes) {
      EXPECT_EQ(s->Get("agents.all.api.total.bytes_sent"), *w.allBytes);
    }
    EXPECT_EQ(s->Has("agents.all.api.total.req_count"), w.allReqs.has_value());
    if (w.allReqs) {
      EXPECT_EQ(s->Get("agents.all.api.total.req_count"), *w.allReqs);
    }
    EXPECT_EQ(s->Get("agents.px_hoststat.api.total.bytes_sent"), w.bytes);
    EXPECT_EQ(s->Get("agents.px_hoststat.api.total.req_count"), w.reqs);
    EXPECT_EQ(s->Get("agents.px_hoststat.api.hosts.bytes_sent"), w.hosts);
    for (const auto& p : s->Points()) {
      EXPECT_EQ(p.Type, p.Name.starts_with("agents.all.") ? telemetry::kCount : telemetry::kDerive)
          << p.Name;
    }
  }
}

TEST(AddApiTrafficPoints, EndpointKeysAreScrubbed) {
  telemetry::Sample s;
  apiTrafficSeen seen;
  addApiTrafficPoints(s, "px-hoststat", {1, 10, {{"Odd/Key", 10}}}, seen);
  EXPECT_EQ(s.Get("agents.px_hoststat.api.odd_key.bytes_sent"), 10);
}

// Waits (bounded) until the ticker has counted `n` dropped ticks.
void waitDropped(polytick::Ticker& t, std::int64_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (t.Dropped() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // ASSERT_EQ leaves only this helper; after a timeout the calling test carries on and reports its
  // own mismatches too.
  ASSERT_EQ(t.Dropped(), n);
}

TEST(GetMissedMultiticks, ReportsChangesPerSubscriptionAndEndsWithTheTicker) {
  auto source = std::make_shared<polytick::ManualTickSource>();
  auto ticker = polytick::NewWithSource(source);
  auto slow = ticker->Subscribe("Slow Task");
  slow->C();  // started, never read
  auto dry = ticker->DrySubscribe("GetMissedMultiticks");

  int step = 0;
  WaitTick script = [&]() -> polytick::Tick {
    switch (++step) {
      case 2:
        // Three ticks into a queue of one: two are lost.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(source->Fire(at(100 + i)));
        waitDropped(*ticker, 2);
        break;
      case 4:
        ticker->Stop();
        break;
    }
    return at(200 + step);
  };
  chan::Chan<telemetry::Sample> out(8);
  GetMissedMultiticks(out, 3, "px-hoststat", {ticker}, script);
  EXPECT_EQ(step, 4);

  struct Want {
    ts::Ts t;
    double total;
    std::optional<double> slow;
  };
  // Before any loss; the second with the loss; the third unchanged: the total only.
  const Want want[] = {{201, 0, std::nullopt}, {202, 2, 2}, {203, 2, std::nullopt}};
  for (const Want& w : want) {
    SCOPED_TRACE(w.t);
    auto s = out.TryRecv();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Host, 3u);
    EXPECT_EQ(s->Timestamp, w.t);
    EXPECT_EQ(s->Get("agents.px_hoststat.dropped_ticks"), w.total);
    EXPECT_EQ(s->GetNumMetrics(), w.slow ? 2 : 1);
    if (w.slow) {
      EXPECT_EQ(s->Get("agents.px_hoststat.slow_task.dropped_ticks"), *w.slow);
      for (const auto& p : s->Points()) {
        EXPECT_EQ(p.Type, p.Name == "agents.px_hoststat.dropped_ticks" ? telemetry::kCount
                                                                       : telemetry::kGauge);
      }
    }
  }
  EXPECT_FALSE(out.TryRecv());
  slow->Unsubscribe();
  dry->Unsubscribe();
}

TEST(OneSecondTimer, WakesAtOnceWhenTheTickerStops) {
  auto ticker = polytick::NewWithSource(std::make_shared<polytick::ManualTickSource>());
  ticker->Stop();
  WaitTick wait = OneSecondTimer(ticker);
  wait();  // returns without waiting for the next second: nothing to bound but the test timeout
  chan::Chan<telemetry::Sample> out(1);
  // With the ticker already stopped, the collector returns before it sends even one sample.
  GetMissedMultiticks(out, 1, "px-hoststat", {ticker}, wait);
  EXPECT_FALSE(out.TryRecv());
}

}  // namespace
}  // namespace px::sys
