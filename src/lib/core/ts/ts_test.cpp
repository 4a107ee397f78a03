#include "core/ts/ts.h"

#include <gtest/gtest.h>

#include "base/panic.h"

namespace px::ts {
namespace {

TEST(Ts, FloorAndCeil) {
  struct Case {
    Ts t;
    std::uint32_t period;
    Ts floor, ceil;
  } cases[] = {
      {120, 60, 120, 120},
      {121, 60, 120, 180},
      {179, 60, 120, 180},
      {0, 60, 0, 0},
      {7, 1, 7, 7},
      // The last window before the wrap: Ceil wraps modulo 2^32 like all Ts arithmetic.
      {0xFFFFFFFFu, 0x10, 0xFFFFFFF0u, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Floor(c.t, c.period), c.floor) << c.t << "/" << c.period;
    EXPECT_EQ(Ceil(c.t, c.period), c.ceil) << c.t << "/" << c.period;
  }
}

TEST(Ts, ArithmeticWraps) {
  EXPECT_EQ(Add(0xFFFFFFFFu, 2), 1u);
  EXPECT_EQ(Sub(1, 0xFFFFFFFFu), 2u);
  EXPECT_EQ(Sub(160, 150), 10u);
}

TEST(Ts, ZeroPeriodIsRefused) {
  EXPECT_THROW(Floor(5, 0), Panic);
  EXPECT_THROW(Ceil(5, 0), Panic);
  EXPECT_THROW(RandomlyWithin(5, 0), Panic);
  EXPECT_THROW(RandomlyWithinNext(5, 0), Panic);
}

TEST(Ts, RandomInstantsWorkedValues) {
  // MD5 of 00 00 00 78 starts f3 96 4c b6, which leaves 6 when divided by 60.
  EXPECT_EQ(RandomlyWithinNext(120, 60), 126u);
  EXPECT_EQ(RandomlyWithinNext(120, 60, 7), 177u);
  EXPECT_EQ(RandomlyWithin(150, 60), 126u);
  // No seed and seed 0 are the same.
  EXPECT_EQ(RandomlyWithinNext(120, 60, 0), 126u);
  // A period of one second leaves no choice.
  EXPECT_EQ(RandomlyWithinNext(12345, 1, 99), 12345u);
}

TEST(Ts, RandomlyWithinIsFixedPerWindow) {
  for (std::uint32_t seed : {0u, 7u, 0xFFFFFFFFu}) {
    const Ts first = RandomlyWithin(120, 60, seed);
    EXPECT_GE(first, 120u);
    EXPECT_LT(first, 180u);
    for (Ts t = 120; t < 180; ++t) ASSERT_EQ(RandomlyWithin(t, 60, seed), first) << t;
  }
}

TEST(Ts, RandomlyWithinNextStaysInsideThePeriod) {
  // The seed wraps into the base second; the result may wrap past 2^32 like any Ts sum.
  for (Ts t : {Ts{0}, Ts{1000}, Ts{0xFFFFFFF0u}}) {
    for (std::uint32_t period : {1u, 7u, 60u, 3600u}) {
      const Ts r = RandomlyWithinNext(t, period, 0xFFFFFFFFu);
      EXPECT_LT(Sub(r, t), period) << t << "/" << period;
    }
  }
}

TEST(Ts, NowAndTime) {
  const Ts before = Now();
  EXPECT_EQ(std::chrono::system_clock::to_time_t(Time(before)), static_cast<time_t>(before));
  const auto now = std::chrono::system_clock::now();
  EXPECT_LE(Time(before), now);
  EXPECT_GT(Time(before) + std::chrono::seconds(2), now);
  EXPECT_EQ(Time(0), std::chrono::system_clock::time_point{});
}

}  // namespace
}  // namespace px::ts
