#include "core/stats/stats.h"

#include <gtest/gtest.h>

namespace px::stats {
namespace {

TEST(MovingStats, DerivesSpreadFromTheAveragesOfValuesAndSquares) {
  // Averages that take each value as it comes make the arithmetic visible.
  struct Last : ewma::MovingAverage {
    void Add(double v) override { value = v; }
    double Value() const override { return value; }
    void Set(double v) override { value = v; }
    double value = 0;
  };
  MovingStats s([] { return std::make_unique<Last>(); });
  EXPECT_EQ(s.Zscore(5), 0);
  EXPECT_EQ(s.Dispersion(), 0);
  s.Add(3);  // avg 3, square 9: no spread
  EXPECT_EQ(s.Variance(), 0);
  EXPECT_EQ(s.Zscore(10), 0);

  // Seed the averages so that avg = 4 and square = 25: variance 9, stddev 3.
  int n = 0;
  s = MovingStats([&n] {
    auto a = std::make_unique<Last>();
    a->value = n++ == 0 ? 4 : 25;
    return a;
  });
  EXPECT_EQ(s.Value(), 4);
  EXPECT_EQ(s.Variance(), 9);
  EXPECT_EQ(s.Stddev(), 3);
  EXPECT_EQ(s.Zscore(10), 2);
  EXPECT_EQ(s.Dispersion(), 9.0 / 4);
  EXPECT_EQ(s.MinLikely(2), -2);
  EXPECT_EQ(s.MaxLikely(2), 10);
}

TEST(MovingStats, DefaultAveragesAreSimpleEwmas) {
  MovingStats s;
  s.Add(0);
  s.Add(150);  // an average still at 0 takes the next value as it is
  EXPECT_EQ(s.Value(), 150);
  s.Add(0);
  EXPECT_DOUBLE_EQ(s.Value(), 150 * (1 - 2.0 / 31));
}

}  // namespace
}  // namespace px::stats
