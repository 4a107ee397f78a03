/*
 * Drives ManualClock from sleeping threads and checks Real() against the system's clocks. Tests
 * with a sleeper thread call WaitForSleepers before moving the clock, so that the deadline is
 * registered first.
 */
#include "core/clock/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/clock/manual_clock.h"

namespace px::clock {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleepersWakeOnlyWhenAdvancePassesTheirDeadline) {
  ManualClock c;
  const MonoTime start = c.Monotonic();
  std::atomic<int> woken{0};
  // The different increments show who woke: 1 means near alone, 11 means both.
  std::thread near([&] {
    c.SleepUntil(start + 2s);
    woken++;
  });
  std::thread far([&] {
    c.SleepFor(5s);
    woken += 10;
  });
  // SleepFor measures from the current instant, so advancing before far sleeps would push its
  // deadline beyond start + 5s.
  ASSERT_TRUE(c.WaitForSleepers(2));

  c.Advance(1s);
  // Both still asleep: a deadline not yet reached wakes nobody.
  ASSERT_TRUE(c.WaitForSleepers(2));
  EXPECT_EQ(woken.load(), 0);

  c.Advance(1s);  // exactly the near deadline
  near.join();
  EXPECT_EQ(woken.load(), 1);
  ASSERT_TRUE(c.WaitForSleepers(1));

  c.Advance(10s);
  far.join();
  EXPECT_EQ(woken.load(), 11);
  EXPECT_EQ(c.Monotonic() - start, 12s);
}

TEST(ManualClock, AdvanceMovesBothInstantsAndSetNowOnlyTheWallClock) {
  ManualClock c(WallTime(1000s));
  const MonoTime mono = c.Monotonic();
  c.Advance(1500ms);
  EXPECT_EQ(c.Now(), WallTime(1001500ms));
  EXPECT_EQ(c.Monotonic(), mono + 1500ms);

  // The wall clock set back leaves the monotonic one, and its sleepers, where they were.
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    c.SleepFor(1s);
    woke = true;
  });
  ASSERT_TRUE(c.WaitForSleepers(1));
  c.SetNow(WallTime(10s));
  EXPECT_EQ(c.Now(), WallTime(10s));
  EXPECT_EQ(c.Monotonic(), mono + 1500ms);
  ASSERT_TRUE(c.WaitForSleepers(1));
  EXPECT_FALSE(woke.load());
  // The sleeper began at mono + 1.5s, so its deadline is mono + 2.5s, which this step reaches
  // exactly.
  c.Advance(1s);
  sleeper.join();
  EXPECT_TRUE(woke.load());
}

TEST(ManualClock, ADeadlineAlreadyPassedReturnsAtOnce) {
  ManualClock c;
  c.SleepUntil(c.Monotonic());
  c.SleepUntil(c.Monotonic() - 1s);
  c.SleepFor(0s);
  // None of the three calls registered a deadline, so the wait runs out its 10ms and fails.
  EXPECT_FALSE(c.WaitForSleepers(1, 10ms));
}

TEST(ManualClock, AdvanceOnSleepMovesTheClockToEachDeadline) {
  ManualClock c(WallTime(100s));
  const MonoTime start = c.Monotonic();
  c.AdvanceOnSleep(true);
  c.SleepFor(300ms);
  c.SleepUntil(start + 1s);
  c.SleepUntil(start);  // passed: no sleep
  // The sleeps move the clock by 300ms and then the remaining 700ms, one second in total on both
  // instants.
  EXPECT_EQ(c.Monotonic(), start + 1s);
  EXPECT_EQ(c.Now(), WallTime(101s));
  EXPECT_EQ(c.Sleeps(), 2);
}

TEST(RealClock, SleepsOnTheSystemsMonotonicClock) {
  Clock& c = Real();
  const MonoTime before = std::chrono::steady_clock::now();
  c.SleepFor(20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
  EXPECT_GE(c.Monotonic(), before + 20ms);
  const auto wall = std::chrono::system_clock::now();
  EXPECT_LT(c.Now() - wall, 5s);
  EXPECT_EQ(&Real(), &c);
}

}  // namespace
}  // namespace px::clock
