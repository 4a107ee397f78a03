#include "hoststat/sys/stats/cpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <optional>
#include <vector>

#include "testing/collector/collector_run.h"

namespace px::sys::stats {
namespace {

using w32::FILETIME;
using w32::Uint64ToFiletime;

// Seconds of CPU time as a FILETIME count of 100-ns units.
FILETIME secs(double s) { return Uint64ToFiletime(static_cast<std::uint64_t>(s * 1e7)); }

polytick::Tick at(std::int64_t unix) {
  return polytick::Tick(std::chrono::seconds(unix)) + std::chrono::milliseconds(3);
}

TEST(ParseCpuStatusWindows, Points) {
  struct Case {
    const char* name;
    FILETIME user, kernel, idle;
    double prevTotal, prevIdle;
    double user_us, sys_us, idle_us, total_us, util_pml;
  };
  const Case cases[] = {
      // First reading: utilisation since boot, total / (total + idle).
      {"first", secs(3), secs(2), secs(1), 0, 0, 3e6, 1e6, 1e6, 4e6, 800},
      // One second on four processors: 1.5 s user, 0.5 s non-idle kernel, 2 s idle added.
      {"500 per mille", secs(11.5), secs(22.5), secs(20), 12e6, 18e6, 11.5e6, 2.5e6, 20e6, 14e6,
       500},
      // A counter with its top bit set is a large unsigned number, not a negative one.
      {"top bit", Uint64ToFiletime(1ULL << 63), FILETIME{}, FILETIME{}, 0, 0,
       0.1 * 9223372036854775808.0, 0, 0, 0.1 * 9223372036854775808.0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    telemetry::Sample s =
        parseCpuStatusWindows(c.user, c.kernel, c.idle, 77, 1700000000, c.prevTotal, c.prevIdle);
    EXPECT_EQ(s.Host, 77u);
    EXPECT_EQ(s.Timestamp, 1700000000u);
    EXPECT_EQ(s.GetNumMetrics(), 5);
    EXPECT_DOUBLE_EQ(s.Get("os.cpu.user_us"), c.user_us);
    EXPECT_DOUBLE_EQ(s.Get("os.cpu.sys_us"), c.sys_us);
    EXPECT_DOUBLE_EQ(s.Get("os.cpu.idle_us"), c.idle_us);
    EXPECT_DOUBLE_EQ(s.Get("os.cpu.total_us"), c.total_us);
    EXPECT_DOUBLE_EQ(s.Get("os.cpu.util_pml"), c.util_pml);
    for (const telemetry::Specimen& p : s.Points()) {
      EXPECT_EQ(p.Type, p.Name == "os.cpu.util_pml" ? telemetry::kGauge : telemetry::kDerive)
          << p.Name;
    }
  }
}

TEST(ParseCpuStatusWindows, EmptyIntervalGivesTheIeeeQuotient) {
  // Same reading twice: 0 / 0.
  telemetry::Sample same = parseCpuStatusWindows(secs(1), secs(3), secs(2), 1, 1, 2e6, 2e6);
  EXPECT_TRUE(std::isnan(same.Get("os.cpu.util_pml")));
  // Busy time grew by exactly what idle time lost: x / 0.
  telemetry::Sample shifted = parseCpuStatusWindows(secs(1), secs(3), secs(1), 1, 1, 2e6, 2e6);
  EXPECT_TRUE(std::isinf(shifted.Get("os.cpu.util_pml")));
  EXPECT_GT(shifted.Get("os.cpu.util_pml"), 0);
}

TEST(ParseCpuStatusWindows, StealAndIowaitTimeArePointsOfTheirOwnWhenGiven) {
  // Both are already inside idle (and so inside kernel): total and utilisation do not change.
  telemetry::Sample s =
      parseCpuStatusWindows(secs(4), secs(6), secs(6), 1, 1, 0, 0, secs(2), secs(1.5));
  EXPECT_EQ(s.GetNumMetrics(), 7);
  EXPECT_DOUBLE_EQ(s.Get("os.cpu.steal_us"), 2e6);
  EXPECT_DOUBLE_EQ(s.Get("os.cpu.iowait_us"), 1.5e6);
  EXPECT_DOUBLE_EQ(s.Get("os.cpu.total_us"), 4e6);
  EXPECT_DOUBLE_EQ(s.Get("os.cpu.util_pml"), 400);
  for (const telemetry::Specimen& p : s.Points()) {
    if (p.Name == "os.cpu.steal_us" || p.Name == "os.cpu.iowait_us") {
      EXPECT_EQ(p.Type, telemetry::kDerive) << p.Name;
    }
  }
  // Iowait alone, without steal.
  telemetry::Sample io =
      parseCpuStatusWindows(secs(4), secs(6), secs(6), 1, 1, 0, 0, std::nullopt, secs(1));
  EXPECT_FALSE(io.Has("os.cpu.steal_us"));
  EXPECT_DOUBLE_EQ(io.Get("os.cpu.iowait_us"), 1e6);
}

// A call layer that answers from a script: nothing means the call fails. Steal time is
// reported only when set.
struct ScriptedTimes {
  struct Reading {
    FILETIME idle, kernel, user;
  };
  std::deque<std::optional<Reading>> script;
  std::optional<FILETIME> steal, iowait;
  Calls calls() {
    Calls c;
    c.GetSystemCpuTimes = [this](w32::SystemCpuTimes* t) {
      std::optional<Reading> r = script.front();
      script.pop_front();
      if (!r) return false;
      t->Idle = r->idle;
      t->Kernel = r->kernel;
      t->User = r->user;
      t->Steal = steal;
      t->Iowait = iowait;
      return true;
    };
    return c;
  }
};

TEST(GetCpusStatus, FailedReadingKeepsThePreviousOne) {
  ScriptedTimes fake;
  fake.script = {ScriptedTimes::Reading{secs(1), secs(2), secs(1)}, std::nullopt,
                 ScriptedTimes::Reading{secs(3), secs(6), secs(3)}};
  const auto run =
      testing::RunCollector({at(100), at(101), at(102)}, [&](auto& out, auto& ticks, auto& state) {
        GetCpusStatus(out, 9, ticks, state, fake.calls());
      });

  EXPECT_EQ(run.history, (testing::History{{"OK", ""}, {"Error", ""}, {"OK", ""}}));
  ASSERT_EQ(run.samples.size(), 2u);
  const telemetry::Sample* first = &run.samples[0];
  const telemetry::Sample* second = &run.samples[1];
  EXPECT_EQ(first->Timestamp, 100u);
  EXPECT_EQ(first->Host, 9u);
  EXPECT_DOUBLE_EQ(first->Get("os.cpu.util_pml"), 2e6 / 3e6 * 1000);
  // The second good reading spans both seconds since the first: busy 4 s of 6 s.
  EXPECT_EQ(second->Timestamp, 102u);
  EXPECT_DOUBLE_EQ(second->Get("os.cpu.total_us"), 6e6);
  EXPECT_DOUBLE_EQ(second->Get("os.cpu.util_pml"), 4e6 / 6e6 * 1000);
}

TEST(GetCpusStatus, StealAndIowaitPointsOnlyWhereThePlatformReportsThem) {
  for (bool reported : {false, true}) {
    SCOPED_TRACE(reported ? "reported" : "not reported");
    ScriptedTimes fake;
    fake.script = {ScriptedTimes::Reading{secs(1), secs(2), secs(1)}};
    if (reported) fake.steal = secs(0.5);
    if (reported) fake.iowait = secs(0.25);
    const auto run = testing::RunCollector({at(100)}, [&](auto& out, auto& ticks, auto& state) {
      GetCpusStatus(out, 9, ticks, state, fake.calls());
    });
    ASSERT_EQ(run.samples.size(), 1u);
    const telemetry::Sample* s = &run.samples[0];
    EXPECT_EQ(s->Has("os.cpu.steal_us"), reported);
    EXPECT_EQ(s->Has("os.cpu.iowait_us"), reported);
    EXPECT_EQ(s->GetNumMetrics(), reported ? 7 : 5);
    if (reported) {
      EXPECT_DOUBLE_EQ(s->Get("os.cpu.steal_us"), 5e5);
      EXPECT_DOUBLE_EQ(s->Get("os.cpu.iowait_us"), 2.5e5);
    }
  }
}

TEST(GetCpusStatus, ReturnsWhenTicksEnd) {
  ScriptedTimes fake;
  const auto run = testing::RunCollector({}, [&](auto& out, auto& ticks, auto& state) {
    GetCpusStatus(out, 1, ticks, state, fake.calls());
  });
  EXPECT_TRUE(run.history.empty());
}

}  // namespace
}  // namespace px::sys::stats
