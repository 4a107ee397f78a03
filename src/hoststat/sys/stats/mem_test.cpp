/*
 * Tests the memory collector in two steps: the pure conversion from a memory status to a sample,
 * then the loop that reads once a tick. The conversion is run over a table of totals and available
 * amounts, including an available amount above the total. For the loop, a Calls table is filled
 * with fakes that count their own calls, so that a chosen reading can fail and the values in a
 * sample tell which reading it came from.
 */
#include "hoststat/sys/stats/mem.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/collector/collector_run.h"

namespace px::sys::stats {
namespace {

// 64 bits wide, so that products such as 8 * kGiB do not overflow.
constexpr std::uint64_t kGiB = 1ULL << 30;

w32::LPMEMORYSTATUSEX status(std::uint64_t total, std::uint64_t avail) {
  w32::LPMEMORYSTATUSEX s;
  s.UllTotalPhys = total;
  s.UllAvailPhys = avail;
  return s;
}

TEST(ParseMemStatusWindows, Points) {
  struct Case {
    const char* name;
    std::uint64_t total, avail;
    // used is signed because the used bytes may go below zero: 2 GiB in total with 3 GiB available
    // gives -1 GiB.
    double used, percentAvailable;  // percentAvailable < 0: no percent points
  };
  const Case cases[] = {
      {"8 GiB, 2 free", 8 * kGiB, 2 * kGiB, 6.0 * kGiB, 25},
      {"all free", 4 * kGiB, 4 * kGiB, 0, 100},
      {"none free", 4 * kGiB, 0, 4.0 * kGiB, 0},
      {"available above total", 2 * kGiB, 3 * kGiB, -1.0 * kGiB, -1},
      // Unsigned conversion: the top bit is no sign (the odd 4,096 bytes round away).
      {"beyond 2^63", (1ULL << 63) + 4096, 1ULL << 62, 4611686018427387904.0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    telemetry::Sample s = parseMemStatusWindows(status(c.total, c.avail), 5, 1234);
    EXPECT_EQ(s.Host, 5u);
    EXPECT_EQ(s.Timestamp, 1234u);
    EXPECT_DOUBLE_EQ(s.Get("os.mem.bytes_total"), static_cast<double>(c.total));
    EXPECT_DOUBLE_EQ(s.Get("os.mem.bytes_free"), static_cast<double>(c.avail));
    EXPECT_DOUBLE_EQ(s.Get("os.mem.bytes_used"), c.used);
    if (c.percentAvailable < 0) {
      // Total, free and used still go out when more is available than the total; the two shares
      // are left out, as they would fall outside 0 to 100.
      EXPECT_EQ(s.GetNumMetrics(), 3);
      EXPECT_FALSE(s.Has("os.mem.percent_available"));
      EXPECT_FALSE(s.Has("os.mem.percent_used"));
    } else {
      EXPECT_EQ(s.GetNumMetrics(), 5);
      // Compared with a tolerance because the last case is a hair under 50: its total is 4,096
      // bytes more than twice the available amount.
      EXPECT_NEAR(s.Get("os.mem.percent_available"), c.percentAvailable, 1e-9);
      EXPECT_NEAR(s.Get("os.mem.percent_used"), 100 - c.percentAvailable, 1e-9);
    }
    for (const telemetry::Specimen& p : s.Points()) EXPECT_EQ(p.Type, telemetry::kGauge);
  }
}

TEST(GetMemStatus, OneSamplePerGoodReading) {
  int call = 0;
  Calls calls;
  calls.GlobalMemoryStatusEx = [&call](w32::LPMEMORYSTATUSEX* s) {
    // Windows requires the caller to set dwLength to the structure's size, 64 bytes, before the
    // call, so the collector must have done so by now.
    EXPECT_EQ(s->dwLength, 64u);
    // The counter moves before the test, so it is the second reading, at tick 11, that fails.
    if (++call == 2) return false;
    s->UllTotalPhys = 8 * kGiB;
    // Available memory is as many GiB as the number of the call: 1 at the first tick, 3 at the
    // third.
    s->UllAvailPhys = static_cast<std::uint64_t>(call) * kGiB;
    return true;
  };
  // Counted apart from call, so the test does not depend on whether a failed memory reading is
  // followed by a swap reading.
  int swapCall = 0;
  calls.GetSwapCounters = [&swapCall] {
    // Counted where the platform counts them; absent where it does not.
    return ++swapCall == 1 ? w32::SwapCounters{true, 12, 3400} : w32::SwapCounters{};
  };
  const auto run = testing::RunCollector(
      testing::TicksAt({10, 11, 12}),
      [&](auto& out, auto& ticks, auto& state) { GetMemStatus(out, 3, ticks, state, calls); });

  EXPECT_EQ(run.history, (testing::History{{"OK", ""}, {"Error", ""}, {"OK", ""}}));
  ASSERT_EQ(run.samples.size(), 2u);
  const telemetry::Sample* first = &run.samples[0];
  const telemetry::Sample* second = &run.samples[1];
  EXPECT_EQ(first->Timestamp, 10u);
  EXPECT_DOUBLE_EQ(first->Get("os.mem.bytes_free"), 1.0 * kGiB);
  EXPECT_EQ(first->Get("os.mem.pages_swapped_in"), 12);
  EXPECT_EQ(first->Get("os.mem.pages_swapped_out"), 3400);
  for (const telemetry::Specimen& p : first->Points()) {
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    if (p.Name.rfind("os.mem.pages_", 0) == 0) {
      EXPECT_EQ(p.Type, telemetry::kDerive);
    }
  }
  // Points are absent, not zero: in a running count a zero would look like a fall from 12 to 0.
  EXPECT_FALSE(second->Has("os.mem.pages_swapped_in"));
  EXPECT_FALSE(second->Has("os.mem.pages_swapped_out"));
  EXPECT_EQ(second->Timestamp, 12u);
  EXPECT_DOUBLE_EQ(second->Get("os.mem.bytes_free"), 3.0 * kGiB);
  EXPECT_EQ(second->Host, 3u);
}

}  // namespace
}  // namespace px::sys::stats
