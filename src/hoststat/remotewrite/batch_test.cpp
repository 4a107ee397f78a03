/*
 * Checks batching and the backlog without a network. The batching tests feed points to a Batcher,
 * flush it, then uncompress and decode the bodies to compare series, order and times. The backlog
 * tests use filler bodies whose sizes drive the trimming and whose distinct sample counts tell
 * which body was dropped or returned.
 */
#include "hoststat/remotewrite/batch.h"

#include <gtest/gtest.h>

#include "hoststat/remotewrite/backlog.h"
#include "hoststat/remotewrite/decode.h"

namespace px::remotewrite {
namespace {

prom::Point point(std::string family, std::string disk, std::int64_t ms, double v) {
  // Point takes the value before the time, the reverse of this helper's parameters.
  return prom::Point{std::move(family), {{"disk", std::move(disk)}, {"host_id", "7"}}, v, ms};
}

std::vector<DecodedSeries> decode(const Body& b) {
  auto raw = UncompressBlock(b.bytes);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this helper returns a
  // value. After a failure the empty text below decodes to no series.
  EXPECT_TRUE(raw.ok());
  auto d = DecodeWriteRequest(raw.ok() ? *raw : "");
  EXPECT_TRUE(d.ok());
  return d.ok() ? *d : std::vector<DecodedSeries>{};
}

std::string labelOf(const DecodedSeries& s, const std::string& name) {
  for (const auto& l : s.labels) {
    if (l.name == name) return l.value;
  }
  return "";
}

std::vector<std::int64_t> times(const DecodedSeries& s) {
  std::vector<std::int64_t> t;
  for (const auto& v : s.samples) t.push_back(v.timestampMs);
  return t;
}

TEST(BatchTest, SeriesInFirstSeenOrderSamplesInTimeOrderLaterReadingWins) {
  Batcher b;
  b.Add(point("writes", "sda", 2000, 2));
  b.Add(point("writes", "sdb", 1000, 10));
  b.Add(point("writes", "sda", 1000, 1));    // arrives late: sorted before 2000
  b.Add(point("writes", "sda", 2000, 2.5));  // same instant again: replaces 2
  b.Add(point("reads", "sda", 1000, 5));
  EXPECT_EQ(b.Pending(), 5u);
  auto bodies = b.Flush();
  ASSERT_EQ(bodies.size(), 1u);
  // Five readings went in, but the two at 2000 for sda merge into one.
  EXPECT_EQ(bodies[0].samples, 4u);
  auto series = decode(bodies[0]);
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(labelOf(series[0], "disk"), "sda");
  EXPECT_EQ(labelOf(series[0], "__name__"), "writes");
  EXPECT_EQ(times(series[0]), (std::vector<std::int64_t>{1000, 2000}));
  EXPECT_EQ(series[0].samples[1].value, 2.5);
  EXPECT_EQ(labelOf(series[1], "disk"), "sdb");
  EXPECT_EQ(labelOf(series[2], "__name__"), "reads");
  EXPECT_EQ(b.Pending(), 0u);
  EXPECT_TRUE(b.Flush().empty());
}

TEST(BatchTest, LargeIntervalsSplitBetweenSeriesNeverInsideOne) {
  Batcher b(std::chrono::minutes(10), 5);
  for (int s = 0; s < 4; ++s) {
    for (int t = 0; t < 3; ++t) b.Add(point("x", "d" + std::to_string(s), 1000 * t, t));
  }
  auto bodies = b.Flush();
  // 3 samples a series, at most 5 a request: one series each.
  ASSERT_EQ(bodies.size(), 4u);
  // Bodies follow the order in which the series were first added, so body i holds disk d followed
  // by i.
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(bodies[i].samples, 3u);
    auto series = decode(bodies[i]);
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(labelOf(series[0], "disk"), "d" + std::to_string(i));
  }
  // A series longer than the bound still goes whole, in one request of its own.
  for (int t = 0; t < 7; ++t) b.Add(point("x", "long", 10000 + 1000 * t, t));
  bodies = b.Flush();
  // The flush starts with an empty request, so the 7 samples pass the bound of 5 without a split.
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].samples, 7u);
}

TEST(BatchTest, SeriesUnseenForLongAreForgotten) {
  Batcher b(std::chrono::minutes(10));
  b.Add(point("x", "gone", 0, 1));
  b.Add(point("x", "stays", 0, 1));
  (void)b.Flush();
  EXPECT_EQ(b.Series(), 2u);
  // The newest time becomes 660000 ms, which puts the horizon at 60000; \"gone\" was last seen at
  // 0 and falls behind it, while \"stays\" has just moved to 660000.
  b.Add(point("x", "stays", 11 * 60 * 1000, 1));
  (void)b.Flush();
  EXPECT_EQ(b.Series(), 1u);
}

// The bytes are filler, not a valid snappy block; the backlog looks at their length alone.
Body body(std::size_t bytes, std::uint32_t samples) {
  return Body{std::string(bytes, 'x'), samples};
}

TEST(BacklogTest, DropsTheOldestButNeverTheBodyBeingSent) {
  Backlog q(250);
  // Far enough off that a wait which returns promptly did so for its condition, not the deadline.
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  EXPECT_EQ(q.Push(body(100, 1)), 0u);
  EXPECT_EQ(q.Push(body(100, 2)), 0u);
  auto sending = q.WaitOldest(far);
  ASSERT_TRUE(sending);
  EXPECT_EQ(sending->samples, 1u);
  // 300 bytes: the oldest that is not being sent goes.
  EXPECT_EQ(q.Push(body(100, 3)), 2u);
  // Body 2 went, leaving body 1, which is out with the sender, and body 3.
  EXPECT_EQ(q.Bytes(), 200u);
  q.Retry(sending);
  // Failed and given back: still first, and now the one dropped when room is needed.
  auto again = q.WaitOldest(far);
  EXPECT_EQ(again, sending);
  q.Release(again);
  auto next = q.WaitOldest(far);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->samples, 3u);
  q.Retry(next);
  // The total reaches 400; dropping body 3 leaves 300, still above 250, so the new body goes too
  // and both sample counts are returned.
  EXPECT_EQ(q.Push(body(300, 4)), 3u + 4u);  // larger than the bound on its own: all go
  EXPECT_EQ(q.Bodies(), 0u);
}

TEST(BacklogTest, ReleaseOfABodyDroppedMeanwhileTouchesNothingElse) {
  Backlog q(150);
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  q.Push(body(100, 1));
  auto sending = q.WaitOldest(far);
  q.Retry(sending);
  q.Push(body(100, 2));  // drops body 1, which the sender still holds
  // Body 2 is now at the front, so the pointer comparison fails and nothing is popped.
  q.Release(sending);
  EXPECT_EQ(q.Bodies(), 1u);
  EXPECT_EQ(q.WaitOldest(far)->samples, 2u);
}

TEST(BacklogTest, CloseWakesTheWaiterAndRefusesMore) {
  Backlog q(1000);
  // Close may run before or after the wait begins. Both orders pass, since the wait's condition
  // checks the closed flag as well as being woken by the notification.
  std::thread closer([&] { q.Close(); });
  EXPECT_EQ(q.WaitOldest(std::chrono::steady_clock::now() + std::chrono::hours(1)), nullptr);
  closer.join();
  EXPECT_TRUE(q.Closed());
  EXPECT_EQ(q.Push(body(10, 5)), 5u);
  // The refused body was counted by Push and never stored, so there is nothing left to count
  // again.
  EXPECT_EQ(q.Clear(), 0u);
}

}  // namespace
}  // namespace px::remotewrite
