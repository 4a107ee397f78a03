#include "robustly/failure_meter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

namespace px::robustly {
namespace {

using namespace std::chrono_literals;
using time_point = std::chrono::system_clock::time_point;
using steady_point = std::chrono::steady_clock::time_point;

// 2024-03-01 12:00:00 UTC
const time_point kStart = time_point(std::chrono::seconds(1709294400));
const steady_point kSteadyStart = steady_point(std::chrono::hours(1000));

struct Burst {
  int count;
  std::chrono::nanoseconds gap;          // before each failure of the run
  std::chrono::nanoseconds wallStep{0};  // the wall clock is set by this before the run
};

// The failure (1-based) at which the meter gives up, or 0.
int giveUpAt(double limit, std::chrono::nanoseconds timeout, const std::vector<Burst>& runs) {
  failureMeter m(limit, timeout, kSteadyStart);
  steady_point now = kSteadyStart;
  time_point wall = kStart;
  for (const Burst& r : runs) {
    wall += std::chrono::duration_cast<time_point::duration>(r.wallStep);
    for (int i = 0; i < r.count; i++) {
      now += r.gap;
      wall += std::chrono::duration_cast<time_point::duration>(r.gap);
      if (m.fail(now, wall)) return m.failures();
    }
  }
  return 0;
}

TEST(FailureMeter, GivesUpOnlyAfterTheRateStaysHighForTheTimeout) {
  struct Case {
    const char* name;
    double limit;
    std::chrono::nanoseconds timeout;
    std::vector<Burst> runs;
    int want;
  };
  const Case cases[] = {
      // The first ten failures fall in the average's warm-up; the eleventh sets the start.
      {"agent options, every 100ms", 1.0, 5s, {{200, 100ms}}, 61},
      {"defaults, every 100ms", 1.0, 1s, {{200, 100ms}}, 21},
      {"ten fast failures", 1.0, 5s, {{10, 1ms}}, 0},
      {"once a minute", 1.0, 5s, {{2000, 60s}}, 0},
      {"same clock reading", 1.0, 1s, {{1, 1ms}, {500, 0ns}}, 0},
      // A slow failure brings the rate below the limit; the next fast one starts over.
      {"break restarts the time-out", 1.0, 1s, {{11, 100ms}, {1, 2s}, {50, 100ms}}, 23},
      {"limit above the rate", 20.0, 1s, {{500, 100ms}}, 0},
      // Setting the wall clock neither hastens nor delays giving up.
      {"wall clock set back an hour", 1.0, 5s, {{20, 100ms}, {180, 100ms, -1h}}, 61},
      {"wall clock set ahead an hour", 1.0, 5s, {{20, 100ms}, {180, 100ms, 1h}}, 61},
      {"wall clock set ahead at the start", 1.0, 5s, {{11, 100ms}, {180, 100ms, 1h}}, 61},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(giveUpAt(c.limit, c.timeout, c.runs), c.want) << c.name;
  }
}

class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before setenv, which may invalidate the pointer; an unset TZ leaves saved_ without a
    // value, so TearDown unsets it again.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    // A POSIX rule string needs no zone database: UTC+1, and UTC+2 from late March to late
    // October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalZone, FormatTime) {
  EXPECT_EQ(formatTime(kStart), "2024-03-01 13:00:00 +0100 CET");
  EXPECT_EQ(formatTime(kStart + 250ms), "2024-03-01 13:00:00.25 +0100 CET");
  EXPECT_EQ(formatTime(kStart + 1ns), "2024-03-01 13:00:00.000000001 +0100 CET");
  // 120 days after 1 March is 29 June, in summer time, so 12:00 UTC reads 14:00.
  EXPECT_EQ(formatTime(kStart + std::chrono::hours(24 * 120)), "2024-06-29 14:00:00 +0200 CEST");
}

TEST_F(LocalZone, GiveUpText) {
  failureMeter m(1.0, 5s, kSteadyStart);
  steady_point now = kSteadyStart;
  do {
    now += 100ms;
  } while (!m.fail(now, kStart + (now - kSteadyStart)));
  EXPECT_EQ(m.giveUpText(),
            "giving up after 61 errors at 10.00/sec since 2024-03-01 13:00:01.1 +0100 CET");
}

}  // namespace
}  // namespace px::robustly
