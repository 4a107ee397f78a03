/*
 * Drives the detector with hand-made counter samples and reads the events back from the channel's
 * buffer. Nothing runs on another thread, so the channel's length right after a call shows whether
 * that call sent an event.
 */
#include "hoststat/events/swap_rate.h"

#include <gtest/gtest.h>

#include "core/clock/manual_clock.h"

namespace px::hoststat::events {
namespace {

using api_client::Event;

TEST(SwapRate, OneEventPerEpisodeFromTheSmoothedRate) {
  chan::Chan<Event> events(10);
  clock::ManualClock clock(clock::WallTime(std::chrono::seconds(1'700'000'100)));
  highSwapRateDetector d(events, clock);
  double in = 1000;
  ts::Ts t = 1'700'000'000;
  // Each call moves the timestamp on by one, so the amount added to the counter is itself the rate
  // per second.
  auto feed = [&](double perSecond, bool withOut = false) {
    in += perSecond;
    telemetry::Sample s(5, t++);
    s.Add("os.mem.pages_swapped_in", in, telemetry::kDerive);
    if (withOut) s.Add("os.mem.pages_swapped_out", 0, telemetry::kDerive);
    d.detect(s);
    return events.Len();
  };

  EXPECT_EQ(feed(150), 0u);  // the first reading has no rate
  EXPECT_EQ(feed(150), 1u);  // an average at 0 takes the rate as it is
  Event e = *events.TryRecv();
  EXPECT_EQ(e.Type, "High Swap Activity");
  EXPECT_EQ(e.Metric, "os.mem.pages_swapped_in");
  EXPECT_EQ(e.Level, "crit");
  EXPECT_EQ(e.Message, "150 pages/second");
  EXPECT_EQ(e.Host, 5u);
  EXPECT_EQ(e.Start, 1'700'000'100u);
  // Still above the high mark, but the episode is active and stays silent.
  for (int i = 0; i < 30; i++) ASSERT_EQ(feed(150), 0u);

  // Down to 50 pages/s: the average stays above 10, so no new episode when it climbs again.
  for (int i = 0; i < 20; i++) ASSERT_EQ(feed(50), 0u);
  for (int i = 0; i < 40; i++) ASSERT_EQ(feed(500), 0u);
  // Below 10, then above 100 again: a second event.
  for (int i = 0; i < 200; i++) ASSERT_EQ(feed(0), 0u);
  // Smoothing delays the climb past 100, so this feeds until the first event instead of a fixed
  // number of times.
  for (int i = 0; i < 100 && events.Len() == 0; i++) feed(500);
  ASSERT_EQ(events.Len(), 1u);
}

TEST(SwapRate, TheHigherOfInAndOutNamesTheEventAndAbsentSeriesChangeNothing) {
  chan::Chan<Event> events(10);
  highSwapRateDetector d(events);
  telemetry::Sample none(1, 100);
  none.Add("os.mem.bytes_free", 1, telemetry::kGauge);
  for (int i = 0; i < 5; i++) d.detect(none);
  EXPECT_EQ(events.Len(), 0u);

  // From t = 100 to 101 the counters grow by 12120 - 12000 = 120 and 30300 - 30000 = 300. The
  // second sample raises the event; the third falls within the same episode.
  for (ts::Ts t = 100; t < 103; t++) {
    telemetry::Sample s(1, t);
    s.Add("os.mem.pages_swapped_in", 120.0 * t, telemetry::kDerive);
    s.Add("os.mem.pages_swapped_out", 300.0 * t, telemetry::kDerive);
    d.detect(s);
  }
  ASSERT_EQ(events.Len(), 1u);
  Event e = *events.TryRecv();
  EXPECT_EQ(e.Metric, "os.mem.pages_swapped_out");
  EXPECT_EQ(e.Message, "300 pages/second");
}

}  // namespace
}  // namespace px::hoststat::events
