/*
 * Feeds the disk-full detector samples at chosen times and checks which events come out, what they
 * hold and what is logged. All tests but one go through run(), which moves a manual monotonic
 * clock and stamps the samples separately, so the wall time can jump while the monotonic time
 * creeps on.
 */
#include "hoststat/events/disk_full.h"

#include <gtest/gtest.h>

#include "core/clock/manual_clock.h"
#include "testing/base/log_capture.h"

namespace px::hoststat::events {
namespace {

using namespace std::chrono_literals;
using api_client::Event;

constexpr ts::Ts kT0 = 1'700'000'000;

telemetry::Sample drive(ts::Ts t, double percentFree, const std::string& name = "c_") {
  telemetry::Sample s(9, t);
  s.Add("os.disk." + name + ".percent_free", percentFree, telemetry::kGauge);
  s.Add("os.disk.percent_free", 50, telemetry::kGauge);  // the total is not a drive
  return s;
}

struct Step {
  ts::Ts offset;  // seconds after kT0
  double free;
  const char* want;  // "" none, "warn" or "crit"
};

// Runs the steps with the monotonic clock at `offset` (or, when given, at `steady`) and the
// samples stamped with kT0 + offset.
std::vector<Event> run(const std::vector<Step>& steps,
                       const std::vector<std::int64_t>& steady = {}) {
  chan::Chan<Event> events(100);
  clock::ManualClock clock;
  const auto mono0 = clock.Monotonic();
  diskFullDetector d(DiskFullSettings{42, 10, 5, 1h}, events, clock);
  std::vector<Event> got;
  for (std::size_t i = 0; i < steps.size(); i++) {
    const Step& st = steps[i];
    // Steps hold absolute times but Advance takes a difference: going from 1 to 3599 advances the
    // clock by 3598 s.
    clock.Advance(mono0 + std::chrono::seconds(steady.empty() ? st.offset : steady[i]) -
                  clock.Monotonic());
    auto s = drive(kT0 + st.offset, st.free);
    d.detect(s);
    Event e;
    std::string level;
    // Joins the levels of all events of the step, so two warnings would read "warnwarn" and fail
    // the comparison.
    while (events.TryRecv(e) == chan::RecvStatus::kOk) {
      level += e.Level;
      got.push_back(e);
    }
    EXPECT_EQ(level, st.want) << "at +" << st.offset << "s with " << st.free << "% free";
  }
  return got;
}

TEST(DiskFull, EpisodesIssueOnceAndReissueOnlyAfterTheWholeDelay) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"4% for two hours: one crit, re-issued only after a full hour",
       {{0, 4, "crit"},
        {1, 4, ""},
        {3599, 4, ""},
        {3600, 4, "crit"},
        {7199, 4, ""},
        {7200, 4, "crit"}}},
      {"9%, then 50% for half an hour, then 9%: the same episode",
       {{0, 9, "warn"},
        {60, 50, ""},
        {1860, 50, ""},
        {1861, 9, ""},
        {3599, 9, ""},
        {3600, 9, "warn"}}},
      {"recovered for more than the delay: expired, a new episode",
       {{0, 9, "warn"}, {60, 50, ""}, {3600, 50, ""}, {3601, 50, ""}, {3602, 9, "warn"}}},
      {"at the threshold is not below it", {{0, 10, ""}, {1, 5, "warn"}}},
      {"straight to crit, then up into the warning band",
       {{0, 3, "crit"}, {10, 8, "warn"}, {20, 3, ""}, {4000, 20, ""}, {4001, 3, "crit"}}},
  };
  // The last case, traced: 8% at +10 opens a warning beside the critical episode; 3% at +20 is
  // within an hour of the first report; 20% at +4000 comes 4000 s and 3990 s after the last
  // reports and expires both; 3% at +4001 starts anew.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.steps);
  }
}

// The wall clock set an hour back and an hour ahead while one second passes per sample: one
// episode, one event, and an episode that recovers is not expired by the clock either.
TEST(DiskFull, WallClockStepsNeitherReissueNorExpire) {
  // Added to kT0, 2 + kHourBack gives 1699996402, which is 3598 s before the start.
  constexpr ts::Ts kHourBack = 0u - 3600u;  // offsets wrap as the timestamps do
  run({{0, 9, "warn"},
       {1, 9, ""},
       {2 + kHourBack, 9, ""},
       {3 + 3600, 9, ""},
       {4 + 7200, 9, ""},
       {5, 9, ""}},
      {0, 1, 2, 3, 4, 5});
  // By the wall clock the third sample is 7202 s after the report and would expire the episode,
  // giving a second warn at the end; on the monotonic clock only 2 s have passed.
  run({{0, 9, "warn"}, {1, 50, ""}, {2 + 7200, 50, ""}, {3 + 7200, 9, ""}}, {0, 1, 2, 3});
}

TEST(DiskFull, EventRecords) {
  auto got = run({{0, 4, "crit"}, {0, 7.25, "warn"}});
  ASSERT_EQ(got.size(), 2u);
  Event want;
  want.Start = kT0;
  want.Host = 42;
  want.Type = "Disk Device Full";
  want.Metric = "os.disk.c_.percent_free";
  want.Level = "crit";
  want.Message = "4.0 percent space remaining";
  want.UUID = got[0].UUID;
  EXPECT_EQ(got[0], want);
  EXPECT_EQ(got[0].UUID.size(), 32u);
  EXPECT_EQ(got[1].Type, "Disk Device Almost Full");
  // 7.25 is exact in binary, so the tie rounds to the even digit, 7.2.
  EXPECT_EQ(got[1].Message, "7.2 percent space remaining");
  EXPECT_NE(got[0].UUID, got[1].UUID);
}

TEST(DiskFull, DrivesAreIndependentAndATimelessSampleUsesTheClock) {
  chan::Chan<Event> events(10);
  clock::ManualClock clock(clock::WallTime(std::chrono::seconds(kT0 + 5)));
  diskFullDetector d(DiskFullSettings{1, 10, 5, 1h}, events, clock);
  auto s = drive(0, 4, "run");
  s.Add("os.disk.tmp.percent_free", 9, telemetry::kGauge);
  s.Add("os.disk.var.percent_free", 60, telemetry::kGauge);
  d.detect(s);
  // 60% is above both thresholds and the total matches no drive, which leaves the events for run
  // and tmp.
  ASSERT_EQ(events.Len(), 2u);
  Event a = *events.TryRecv(), b = *events.TryRecv();
  EXPECT_EQ(a.Start, kT0 + 5);
  EXPECT_EQ(a.Metric + " " + b.Metric, "os.disk.run.percent_free os.disk.tmp.percent_free");
}

TEST(DiskFull, LogLines) {
  // Debug level is needed for the lines on sending and expiry, which go through Debugln and
  // Debugf.
  testing::LogCapture capture(log::DEBUG);
  // +3601 is 1 s after the re-issue and expires nothing; +7201 is 3601 s after it and does.
  run({{0, 9, "warn"}, {3600, 9, "warn"}, {3601, 50, ""}, {7201, 50, ""}});
  std::string text = capture->Text();
  auto has = [&](const std::string& s) { return text.find(s) != std::string::npos; };
  EXPECT_TRUE(has("1700000000 new warn disk-full event for c_ (started 1700000000)")) << text;
  EXPECT_TRUE(has("1700003600 re-issuing disk-full warn event for c_ (started 1700000000)"));
  EXPECT_TRUE(has("1700000000 warning event "));
  EXPECT_TRUE(has(" sent to channel for device c_"));
  EXPECT_TRUE(
      has("1700007201 old disk-full warning event for c_ (started 1700000000, last "
          "reported 1700003600) expunged due to timeout of 3600s"))
      << text;
}

}  // namespace
}  // namespace px::hoststat::events
