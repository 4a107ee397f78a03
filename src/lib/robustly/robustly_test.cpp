#include "robustly/robustly.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "base/panic.h"
#include "core/clock/manual_clock.h"

namespace px::robustly {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// 2024-03-01, the date the give-up reports below carry.
struct FakeClock : clock::ManualClock {
  FakeClock() : ManualClock(clock::WallTime(std::chrono::seconds(1709294400))) {}
};

// A body that fails `failures` times, `gap` apart, then returns.
struct FlakyBody {
  FakeClock& clock;
  int failures;
  std::chrono::nanoseconds gap;
  int calls = 0;
  void operator()() {
    calls++;
    if (calls > failures) return;
    clock.Advance(gap);
    throw std::runtime_error("boom");
  }
};

TEST(Run, ReturnsTheFailuresBeforeTheBodyEnds) {
  struct Case {
    int failures;
    std::chrono::nanoseconds gap;
  };
  // Ten failures within a second are covered by the warm-up; once a minute stays below 1/s.
  for (Case c : {Case{0, 0ns}, Case{10, 50ms}, Case{300, 60s}}) {
    FakeClock clock;
    FlakyBody body{clock, c.failures, c.gap};
    EXPECT_EQ(robustly::Run(std::ref(body), std::nullopt, clock), c.failures);
    EXPECT_EQ(body.calls, c.failures + 1);
    EXPECT_FALSE(clock.WaitForSleepers(1, 0ms));
  }
}

TEST(Run, ReportsEachFailureWithItsStack) {
  FakeClock clock;
  std::vector<std::string> logged;
  RunOptions o;
  o.PrintStack = true;
  o.Logger = [&](const std::string& s) { logged.push_back(s); };
  int calls = 0;
  robustly::Run(
      [&] {
        // The third call matches no case and returns, which ends Run. The thrown int is not a
        // std::exception and so has no message of its own.
        switch (calls++) {
          case 0:
            throw Panic("nil map");
          case 1:
            throw 42;
        }
      },
      o, clock);
  // An assertion, not an expectation, because the lines below index both entries.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_THAT(logged[0], StartsWith("[robustly] nil map\n"));
  EXPECT_GT(logged[0].size(), std::string("[robustly] nil map\n").size());
  EXPECT_THAT(logged[1], StartsWith("[robustly] unknown exception\n"));
}

TEST(Run, LogsNothingWithoutPrintStack) {
  FakeClock clock;
  int logged = 0;
  RunOptions o;
  o.Logger = [&](const std::string&) { logged++; };
  FlakyBody body{clock, 3, 1s};
  EXPECT_EQ(robustly::Run(std::ref(body), o, clock), 3);
  EXPECT_EQ(logged, 0);
}

TEST(Run, DefaultLoggerWritesADatedLineToStandardError) {
  FakeClock clock;
  RunOptions o;
  o.PrintStack = true;
  FlakyBody body{clock, 1, 1s};
  ::testing::internal::CaptureStderr();
  robustly::Run(std::ref(body), o, clock);
  std::string err = ::testing::internal::GetCapturedStderr();
  // The date is matched by shape because the default logger reads the real time, not the fake
  // clock. The pattern must cover the whole output, so its tail takes in the stack.
  EXPECT_THAT(err, MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                "\\[robustly\\] boom\n(.|\n)*"));
}

TEST(Run, WaitsTheRetryDelayAfterEachFailure) {
  FakeClock clock;
  RunOptions o;
  o.RetryDelay = 250ms;
  FlakyBody body{clock, 3, 0ns};
  int failures = -1;
  std::thread run([&] { failures = robustly::Run(std::ref(body), o, clock); });
  for (int calls = 1; calls <= 3; calls++) {
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_EQ(body.calls, calls);  // the body is not run again before the delay has passed
    clock.Advance(249ms);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_EQ(body.calls, calls);
    clock.Advance(1ms);
  }
  run.join();
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(body.calls, 4);
}

TEST(Run, AFailingLoggerIsNotCaught) {
  FakeClock clock;
  RunOptions o;
  o.PrintStack = true;
  o.Logger = [](const std::string&) { throw std::logic_error("logger broke"); };
  FlakyBody body{clock, 1, 1s};
  // Logger runs after the catch block has ended, so its exception leaves Run instead of counting
  // as another failure of the body.
  EXPECT_THROW(robustly::Run(std::ref(body), o, clock), std::logic_error);
}

// The settings the agent runs its tasks with (rate limit 1, time-out 5 s), logging nothing.
RunOptions agentOptions() {
  RunOptions agent;
  agent.RateLimit = 1.0;
  agent.Timeout = 5s;
  agent.Logger = [](const std::string&) {};
  return agent;
}

TEST(RunDeathTest, GivesUpWithExitCode2) {
  const RunOptions agent = agentOptions();
  auto failEvery100ms = [&] {
    FakeClock clock;
    FlakyBody body{clock, 1000, 100ms};
    robustly::Run(std::ref(body), agent, clock);
  };
  EXPECT_EXIT(failEvery100ms(), ::testing::ExitedWithCode(2),
              "giving up after 61 errors at 10\\.00/sec since 2024-");
}

// A body that fails every 100 ms while the wall clock is set back an hour after its 20th
// failure: the runner still gives up at the 61st, dated by the wall clock.
TEST(RunDeathTest, AWallClockSetBackDoesNotDelayGivingUp) {
  const RunOptions agent = agentOptions();
  auto failEvery100ms = [&] {
    FakeClock clock;
    int calls = 0;
    robustly::Run(
        [&] {
          if (++calls == 21) clock.SetNow(clock.Now() - 1h);
          if (calls > 61) std::exit(0);  // did not give up in time
          clock.Advance(100ms);
          throw std::runtime_error("boom");
        },
        agent, clock);
  };
  EXPECT_EXIT(failEvery100ms(), ::testing::ExitedWithCode(2),
              "giving up after 61 errors at 10\\.00/sec since 2024-");
}

}  // namespace
}  // namespace px::robustly
