/*
 * Checks the counting loop with hand-fed ticks, the counter under concurrent use, and the
 * process-wide counter both pushed by hand and left to its own thread. That last counter is shared
 * and keeps moving, so its tests compare two readings rather than expect an absolute value.
 */
#include "core/uptime/uptime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/chan/chan.h"

namespace px::uptime {
namespace {

TEST(Count, SkipsTheFirstTickAndStopsWhenTicksEnd) {
  Counter counter;
  chan::Chan<chan::Unit> ticks(1);
  std::thread counting([&] { Count(counter, [&] { return ticks.Recv().has_value(); }); });
  for (int i = 0; i < 4; ++i) ticks.Send(chan::Unit{});
  // Closing makes Recv yield no value once the ticks are used up, which ends Count; without it
  // join would hang. Four ticks less the skipped first leave 3.
  ticks.Close();
  counting.join();
  EXPECT_EQ(counter.Seconds(), 3u);
}

TEST(Count, NoTicksLeaveZero) {
  Counter counter;
  Count(counter, [] { return false; });
  EXPECT_EQ(counter.Seconds(), 0u);
}

TEST(Counter, ConcurrentTicksAndReadsAreAtomic) {
  Counter counter;
  std::uint32_t last = 0;
  std::thread reader([&] {
    for (int i = 0; i < 20000; ++i) {
      const std::uint32_t now = counter.Seconds();
      ASSERT_GE(now, last);
      last = now;
    }
  });
  std::thread a([&] {
    for (int i = 0; i < 10000; ++i) counter.Tick();
  });
  std::thread b([&] {
    for (int i = 0; i < 10000; ++i) counter.Tick();
  });
  a.join();
  b.join();
  reader.join();
  // A lost update between the two writers would leave the sum below 2 * 10000.
  EXPECT_EQ(counter.Seconds(), 20000u);
}

TEST(GetUptimeSeconds, AdvancesWhenDriven) {
  const std::uint32_t before = GetUptimeSeconds();
  AdvanceForTesting(5);
  // The background ticker may add a second of its own meanwhile.
  const std::uint32_t after = GetUptimeSeconds();
  // The unsigned difference stays right even if the counter wraps between the readings.
  EXPECT_GE(after - before, 5u);
  EXPECT_LE(after - before, 6u);
}

TEST(GetUptimeSeconds, TicksOnItsOwn) {
  // The only real-time wait here: the process-wide ticker must move within a few seconds.
  const std::uint32_t before = GetUptimeSeconds();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (GetUptimeSeconds() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(GetUptimeSeconds(), before);
}

}  // namespace
}  // namespace px::uptime
