/*
 * Checks both averages with figures small enough to work out by hand, then reads the factory's
 * decay back through the public interface.
 */
#include "ewma/ewma.h"

#include <gtest/gtest.h>

namespace px::ewma {
namespace {

// The decay is 2/31, so 41 after 10 moves the average by 31 * 2/31, from 10 to 12.
TEST(SimpleEWMA, FirstValueThenDecayOverThirty) {
  SimpleEWMA e;
  EXPECT_EQ(e.Value(), 0);
  e.Add(10);
  EXPECT_EQ(e.Value(), 10);
  e.Add(41);
  EXPECT_DOUBLE_EQ(e.Value(), 12);
  e.Set(0);
  e.Add(7);  // a zero average takes the next value as it is
  EXPECT_EQ(e.Value(), 7);
}

// Ten ones seed the average with 1; the eleventh value, 3, is already blended in: (1 + 3) / 2 = 2.
TEST(VariableEWMA, ReadsZeroDuringWarmUpThenSeedsWithTheMean) {
  VariableEWMA e(0.5);
  for (int i = 0; i < 10; i++) {
    e.Add(1);
    EXPECT_EQ(e.Value(), 0) << i;
  }
  e.Add(3);
  EXPECT_DOUBLE_EQ(e.Value(), 2);
  e.Add(4);
  EXPECT_DOUBLE_EQ(e.Value(), 3);
}

TEST(VariableEWMA, SetEndsTheWarmUp) {
  VariableEWMA e(0.25);
  e.Add(100);
  e.Set(8);
  EXPECT_EQ(e.Value(), 8);
  e.Add(4);
  EXPECT_DOUBLE_EQ(e.Value(), 7);
}

// With decay 1 the average equals the newest value, here 999.
TEST(VariableEWMA, ManyValuesDoNotWrapTheWarmUpCount) {
  VariableEWMA e(1);
  for (int i = 0; i < 1000; i++) e.Add(i);
  EXPECT_EQ(e.Value(), 999);
}

TEST(NewMovingAverage, ChoosesByAge) {
  struct Case {
    std::optional<double> age;
    bool simple;
    double decay;  // of the VariableEWMA
  };
  const Case cases[] = {
      {std::nullopt, true, 0}, {30, true, 0}, {29, false, 1.0 / 15},
      {5, false, 1.0 / 3},     {1, false, 1},
  };
  for (const Case& c : cases) {
    // Labels a failure with the age, -1 standing for none.
    SCOPED_TRACE(c.age.value_or(-1));
    auto avg = NewMovingAverage(c.age);
    EXPECT_EQ(dynamic_cast<SimpleEWMA*>(avg.get()) != nullptr, c.simple);
    if (c.simple) continue;
    // Seed with 0 and add 1: the value is the decay.
    avg->Set(0);
    avg->Add(1);
    EXPECT_DOUBLE_EQ(avg->Value(), c.decay);
  }
}

}  // namespace
}  // namespace px::ewma
