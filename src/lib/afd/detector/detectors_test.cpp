/*
 * Feeds the pile-up and stall detectors one update at a time and checks when they report and what
 * the fault contains. The stall tests mostly train a fresh detector with feedSteady and then judge
 * a single abnormal update, because its answer depends on what the models have learned before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "afd/detector/pile_up/pile_up.h"
#include "afd/detector/stall/stall.h"

namespace px {
namespace {

TEST(PileUp, ReportsFromTheSixtiethUpdateAtOrAboveOneHundred) {
  pile_up::Detector d;
  for (int i = 1; i < 60; i++) ASSERT_FALSE(d.Update(0, 150)) << i;
  auto f = d.Update(0, 150);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Detector, "pile-up");
  EXPECT_EQ(f->Severity, 15);
  EXPECT_EQ(f->Diagnostics, "pile-up {c: 150.000000}");
  EXPECT_TRUE(d.Update(0, 100));  // every update while it lasts

  // 99 lies just below the threshold, and NaN is not at or above it either. Both must clear the
  // run, so another 59 updates stay quiet before the sixtieth reports.
  for (double reset : {99.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(d.Update(0, reset));
    for (int i = 1; i < 60; i++) ASSERT_FALSE(d.Update(0, 200)) << i;
    EXPECT_TRUE(d.Update(0, 200));
  }
}

// A disk that completes about 1000 operations a second with about `conc` in flight, with a
// little regular noise so that the models learn a non-zero error.
void feedSteady(stall::Detector& d, int n, double conc) {
  for (int i = 0; i < n; i++) {
    auto f = d.Update(1000 + 20 * (i % 3), conc + (i % 2));
    // The message is evaluated just when the assertion fails, so f holds a fault whenever it is
    // dereferenced here.
    ASSERT_FALSE(f) << "update " << i << ": " << f->Diagnostics;
  }
}

TEST(Stall, DiskPresetBuildsTwentyFiveModelsPerSeries) {
  // Indirectly: the grid's last smoothing factor and width stay below their maximum.
  int alphas = 0, mults = 0;
  for (double a = stall::kDiskConfig.LevelFactorMin; a < stall::kDiskConfig.LevelFactorMax;
       a *= stall::kDiskConfig.LevelFactorInc)
    alphas++;
  for (double m = stall::kDiskConfig.MultFactorMin; m < stall::kDiskConfig.MultFactorMax;
       m *= stall::kDiskConfig.MultFactorInc)
    mults++;
  // Each pair of a smoothing factor and a width is one model, so the two loop counts are
  // multiplied.
  EXPECT_EQ(alphas * mults, 25);
}

TEST(Stall, NothingDuringWarmUpWhateverTheValues) {
  auto d = stall::New();
  for (int i = 0; i < 31; i++) {
    // Throughput and concurrency swing between 0 and a million in opposite directions, and still
    // the first 31 updates must give no fault.
    double t = i % 2 ? 0 : 1e6, c = i % 2 ? 1e6 : 0;
    EXPECT_FALSE(d.Update(t, c)) << i;
  }
}

TEST(Stall, ThroughputDropWithConcurrencyRiseIsAFault) {
  auto d = stall::New();
  feedSteady(d, 300, 20);
  // Throughput falls to about a tenth of its usual level while concurrency triples; the fault
  // needs both.
  auto f = d.Update(100, 60);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Detector, "stall");
  // The detector leaves Duration at 0; FaultDetector counts it when it opens an episode.
  EXPECT_EQ(f->Duration, 0);
  EXPECT_GE(f->Severity, 6);
  EXPECT_TRUE(std::isfinite(f->Severity));
  // Searching backwards from position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(f->Diagnostics.rfind("{t: 100.000000 (", 0), 0u) << f->Diagnostics;
  EXPECT_NE(f->Diagnostics.find(", c: 60.000000 ("), std::string::npos) << f->Diagnostics;
  EXPECT_NE(f->Diagnostics.find("} ms{t: [(a="), std::string::npos) << f->Diagnostics;
}

TEST(Stall, EachConditionAloneIsNoFault) {
  // The idle disk is judged on the same pair, 100 and 60, that is a fault for a disk with 20 in
  // flight, so its low usual concurrency alone makes the difference.
  struct Case {
    const char* name;
    double conc;   // usual concurrency
    double t, c;   // the judged second
  } cases[] = {
      {"throughput drop alone", 20, 100, 20},
      {"concurrency rise alone", 20, 1000, 60},
      {"a usually idle disk", 2, 100, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = stall::New();
    feedSteady(d, 300, c.conc);
    EXPECT_FALSE(d.Update(c.t, c.c));
  }
}

TEST(Stall, AModelThatNeverErredGivesTheLargestFiniteSeverity) {
  auto d = stall::New();
  // Constant input leaves the models without any error to measure a deviation against, so the
  // severity must be capped at the largest finite double instead of becoming infinite.
  for (int i = 0; i < 300; i++) ASSERT_FALSE(d.Update(1000, 20));
  auto f = d.Update(100, 60);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Severity, std::numeric_limits<double>::max());
}

}  // namespace
}  // namespace px
