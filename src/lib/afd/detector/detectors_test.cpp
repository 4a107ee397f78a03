#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "afd/detector/pile_up/pile_up.h"
#include "afd/detector/stall/stall.h"
#include "base/format.h"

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

// Each optimizer's grid, smoothing factor by smoothing factor and width by width, from the
// presets' minimum, factor and maximum worked out by hand.
TEST(Stall, PresetsBuildTheirModelGridForEachSeries) {
  struct Case {
    const char* name;
    stall::Config config;
    std::vector<double> alphas, multipliers;
    double beta;
  } cases[] = {
      {"disk",
       stall::kDiskConfig,
       {0.01, 0.0125, 0.015625, 0.01953125, 0.0244140625},
       {2.1, 2.625, 3.28125, 4.1015625, 5.126953125},
       0},
      {"general",
       stall::kGeneralConfig,
       {0.0002, 0.00025, 0.0003125, 0.000390625, 0.00048828125, 0.0006103515625, 0.000762939453125,
        0.00095367431640625},
       {3.0, 3.75, 4.6875, 5.859375, 7.32421875},
       0.00089},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stall::Detector d(c.config);
    std::vector<std::string> want;
    for (double a : c.alphas) {
      for (double m : c.multipliers) {
        want.push_back(Sprintf("(a=%0.4f, b=%0.4f, m=%0.4f){l=NaN", a, c.beta, m));
      }
    }
    for (const auto* opt : {&d.ThroughputOptimizer(), &d.ConcurrencyOptimizer()}) {
      std::vector<std::string> got;
      for (const auto& m : opt->Models()) got.push_back(m->String().substr(0, want[0].size()));
      EXPECT_EQ(got, want);
    }
  }
}

// One model per series (alpha 0.5, beta 0, error decay 0.5, width 2), so that every figure can
// be followed by hand. Throughput 1000 thirty times, then 1004: level 1000, both errors 0 until
// the last value, which lies above the forecast: upper error 0.5 * 4^2 = 8, level 1002, interval
// [1002, 1002 + 2 * ceil(sqrt 8)] = [1002, 1008]. Concurrency 20 thirty times, then 22: upper
// error 2, level 21, interval [21, 21 + 2 * ceil(sqrt 2)] = [21, 25]. Coverage: 28 values in,
// then one out: just under 0.5. Judged (990, 41): below 1002, above 25, usual concurrency
// 21 >= 4 * 2; severity |990 - 1002| / sqrt 8 + |41 - 21| / sqrt 2 = 3 sqrt 2 + 10 sqrt 2.
TEST(Stall, SeverityIsTheDistanceFromEachLevelInRootsOfItsError) {
  const stall::Config oneModel{0.5, 0.5, 0.6, 2, 2, 2.5, 2, 0, 0.4, 6};
  stall::Detector d(oneModel);
  ASSERT_EQ(d.ThroughputOptimizer().Models().size(), 1u);
  for (int i = 0; i < 30; i++) ASSERT_FALSE(d.Update(1000, 20));
  ASSERT_FALSE(d.Update(1004, 22));
  auto f = d.Update(990, 41);
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(f->Severity, 13 * std::sqrt(2.0));
  EXPECT_EQ(f->Diagnostics,
            "{t: 990.000000 (1002.000000, 1008.000000), c: 41.000000 (21.000000, 25.000000)} "
            "ms{t: [(a=0.5000, b=0.0000, m=2.0000){l=1002.0000 t=0.0000 e=(0.0000, 8.0000) "
            "c=0.5000}], c: [(a=0.5000, b=0.0000, m=2.0000){l=21.0000 t=0.0000 e=(0.0000, 2.0000) "
            "c=0.5000}]");
}

// A hang is reported with the worst severity even while the models warm up, and they learn
// nothing from it.
TEST(Stall, AHangIsAFaultOfTheWorstSeverityAndTeachesTheModelsNothing) {
  auto d = stall::New();
  auto f = d.Stuck(3);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Detector, "stall");
  EXPECT_EQ(f->Severity, std::numeric_limits<double>::max());
  EXPECT_EQ(f->Diagnostics, "{t: 0, in flight: 3.000000} no request completed");
  EXPECT_TRUE(std::isnan(d.ThroughputOptimizer().Models()[0]->Mean()));
  EXPECT_TRUE(std::isnan(d.ConcurrencyOptimizer().Models()[0]->Mean()));
  pile_up::Detector p;
  EXPECT_FALSE(p.Stuck(3));  // pile-ups are judged on concurrency alone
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
  struct Case {
    const char* name;
    double conc;  // usual concurrency
    double t, c;  // the judged second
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
