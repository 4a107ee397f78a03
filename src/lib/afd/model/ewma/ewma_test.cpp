#include "afd/model/ewma/ewma.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace px::model::ewma {
namespace {

TEST(EwmaModel, LearnsLevelErrorsAndCoverageStepByStep) {
  Model m(0.5, 0, 0.5, 2);
  EXPECT_TRUE(std::isnan(m.PredictionInterval().Lower()));

  m.Update(10);  // first value: the level only
  EXPECT_EQ(m.Mean(), 10);
  EXPECT_TRUE(std::isnan(m.SquareError()));
  EXPECT_TRUE(std::isnan(m.PredictionInterval().Upper()));

  m.Update(10);  // second value: errors and trend start; its interval was NaN, so a miss
  EXPECT_EQ(m.Mean(), 10);
  EXPECT_EQ(m.SquareError(), 0);
  EXPECT_EQ(m.Coverage(), 0);
  EXPECT_EQ(m.PredictionInterval().Lower(), 10);
  EXPECT_EQ(m.PredictionInterval().Upper(), 10);

  m.Update(10);  // inside [10, 10]
  EXPECT_EQ(m.Coverage(), 0.5);

  m.Update(14);  // above the forecast 10: only the upper error learns
  EXPECT_EQ(m.Coverage(), 0.25);
  EXPECT_EQ(m.SquareError(), 8);
  EXPECT_EQ(m.Mean(), 12);
  // [floor(12 - 2 * ceil(sqrt 0)), ceil(12 + 2 * ceil(sqrt 8))]
  EXPECT_EQ(m.PredictionInterval().Lower(), 12);
  EXPECT_EQ(m.PredictionInterval().Upper(), 18);
  EXPECT_EQ(m.String(),
            "(a=0.5000, b=0.0000, m=2.0000){l=12.0000 t=0.0000 e=(0.0000, 8.0000) c=0.2500}");
  EXPECT_EQ(m.PredictionInterval().String(), "(12.000000, 18.000000)");

  m.Update(6);  // below the forecast 12: the lower error learns (0.5 * 36)
  EXPECT_EQ(m.SquareError(), 18 + 8);
  EXPECT_EQ(m.Mean(), 9);
  // floor(9 - 2 * ceil(sqrt 18)) = floor(9 - 10), ceil(9 + 2 * 3)
  EXPECT_EQ(m.PredictionInterval().Lower(), -1);
  EXPECT_EQ(m.PredictionInterval().Upper(), 15);
}

TEST(EwmaModel, TrendFollowsARamp) {
  Model m(0.5, 0.5, 0.5, 2);
  m.Update(0);
  m.Update(10);  // level 5, trend 0.5 * (10 - 5)
  EXPECT_EQ(m.Mean(), 5);
  m.Update(20);  // forecast 7.5, inside its interval; level 13.75, trend 0.5*2.5 + 0.5*8.75
  EXPECT_EQ(m.Mean(), 13.75);
  EXPECT_EQ(m.Coverage(), 0.5);
  EXPECT_EQ(m.SquareError(), 100 + (0.5 * 100 + 0.5 * 156.25));
  auto in = m.PredictionInterval();  // forecast 13.75 + 5.625
  EXPECT_EQ(in.Lower(), -1);         // floor(19.375 - 2 * ceil(sqrt 100))
  EXPECT_EQ(in.Upper(), 44);         // ceil(19.375 + 2 * ceil(sqrt 128.125))
}

TEST(EwmaModel, NotANumberStaysInTheModel) {
  Model m(0.5, 0, 0.5, 2);
  m.Update(10);
  m.Update(std::numeric_limits<double>::quiet_NaN());
  for (int i = 0; i < 5; i++) m.Update(10);
  // The level starts afresh, but the error measures never leave NaN: every interval stays
  // NaN, every value a miss, and the optimizer stops choosing this model.
  EXPECT_TRUE(std::isnan(m.SquareError()));
  EXPECT_TRUE(std::isnan(m.PredictionInterval().Lower()));
  EXPECT_EQ(m.Coverage(), 0);
}

}  // namespace
}  // namespace px::model::ewma
