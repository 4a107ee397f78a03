/*
 * Checks the delay before the first tick as a pure calculation, then ticking and stopping through
 * a ticker on real time, and last a hand-driven source with no ticker attached. The timed receives
 * turn a missing tick or close into a failure, not a hang.
 */
#include "core/polytick/tick_source.h"

#include <gtest/gtest.h>

#include "core/polytick/polytick.h"

namespace px::polytick {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(AlignmentDelay, PlacesTheStartOffsetPastAMultipleOfThePeriod) {
  struct Case {
    nanoseconds now, period, offset, want;
  };
  // With now 7s, period 5s and offset 0, the last multiple is 2s back, so 3s remain.
  const Case cases[] = {
      {100s + 250ms, 1s, 1s, 750ms},  // the agent's set-up: the next whole second
      {100s, 1s, 1s, 1s},             // on a whole second already: the next one
      {100s + 200ms, 1s, 300ms, 100ms},
      {100s + 300ms, 1s, 300ms, 0ns},
      {100s + 400ms, 1s, 300ms, 900ms},
      {100s + 400ms, 1s, -1ns, 0ns},  // negative offset: start at once
      {7s, 5s, 0ns, 3s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now.count());
    EXPECT_EQ(
        alignmentDelay(Tick(std::chrono::duration_cast<Tick::duration>(c.now)), c.period, c.offset),
        c.want);
  }
}

TEST(WallClock, TicksUntilStopped) {
  auto ticker = New(5ms, -1ns);
  auto s = ticker->Subscribe("s");
  Tick first, second;
  ASSERT_EQ(s->C().RecvFor(first, 5s), chan::RecvStatus::kOk);
  ASSERT_EQ(s->C().RecvFor(second, 5s), chan::RecvStatus::kOk);
  EXPECT_LT(first, second);
  ticker->Stop();
  Tick t;
  // Ticks queued before the stop may still come out; a timeout also ends this loop, so Drained
  // tells the two apart.
  while (s->C().RecvFor(t, 5s) == chan::RecvStatus::kOk) {
  }
  EXPECT_TRUE(s->C().Drained());
}

TEST(WallClock, StopEndsTheAlignmentSleep) {
  // A day-long period keeps a tick from arriving first, barring a run right at the mark.
  auto ticker = New(24h, 23h);
  auto s = ticker->Subscribe("s");
  s->C();
  ticker->Stop();
  Tick t;
  EXPECT_EQ(s->C().RecvFor(t, 5s), chan::RecvStatus::kClosed);
}

TEST(WallClock, RejectsANonPositivePeriod) { EXPECT_THROW(New(0ns, 0ns), std::invalid_argument); }

TEST(ManualTickSource, FireFailsOnceStopped) {
  ManualTickSource source(100ms);
  source.Stop();
  EXPECT_FALSE(source.Fire(Tick{}));
  EXPECT_EQ(source.Next(), std::nullopt);
}

}  // namespace
}  // namespace px::polytick
