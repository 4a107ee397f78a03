/*
 * Exercises the bounded queue, Select and CallUnlessClosed through their return values. Blocking
 * cases run on real threads that are joined before shared results are checked, so a lost wake-up
 * shows as a hang. Closing a queue refuses new values but lets held ones drain, and much of the
 * rest builds on that.
 */
#include "core/chan/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/chan/beside.h"

namespace px::chan {
namespace {

using namespace std::chrono_literals;

TEST(Chan, ClosedQueueYieldsWhatItHoldsThenReportsClosed) {
  Chan<int> c(3);
  EXPECT_TRUE(c.TrySend(1));
  EXPECT_TRUE(c.TrySend(2));
  c.Close();
  c.Close();  // idempotent
  // Two of three slots are taken, so this refusal comes from the close and not from a full queue.
  EXPECT_FALSE(c.TrySend(3));
  EXPECT_FALSE(c.Send(3));
  EXPECT_EQ(c.Recv(), 1);
  int v = 0;
  EXPECT_EQ(c.TryRecv(v), RecvStatus::kOk);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(c.Recv(), std::nullopt);
  EXPECT_EQ(c.TryRecv(v), RecvStatus::kClosed);
  EXPECT_TRUE(c.Drained());
}

TEST(Chan, FullQueueRefusesTrySendAndTimesOutSendFor) {
  Chan<std::string> c(1);
  EXPECT_TRUE(c.TrySend("a"));
  EXPECT_FALSE(c.TrySend("b"));
  EXPECT_FALSE(c.SendFor("b", 10ms));
  std::string out;
  EXPECT_EQ(c.TryRecv(out), RecvStatus::kOk);
  EXPECT_EQ(c.TryRecv(out), RecvStatus::kEmpty);
  EXPECT_EQ(c.RecvFor(out, 5ms), RecvStatus::kEmpty);
}

TEST(Chan, FullQueueBlocksWriterUntilRead) {
  auto c = std::make_shared<Chan<int>>(1);
  ASSERT_TRUE(c->Send(1));
  std::atomic<bool> sent{false};
  // The one slot already holds 1, so this send cannot finish before the first Recv. If the thread
  // starts late, the second Recv waits for it instead, so either order passes.
  std::thread w([&] {
    c->Send(2);
    sent = true;
  });
  // The writer can only finish after the reader makes room.
  EXPECT_EQ(c->Recv(), 1);
  EXPECT_EQ(c->Recv(), 2);
  w.join();
  EXPECT_TRUE(sent);
}

TEST(Chan, CloseWakesBlockedSendersAndReceivers) {
  Chan<int> full(1);
  ASSERT_TRUE(full.Send(0));
  Chan<int> empty(1);
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  // Senders block on the full queue and receivers on the empty one. Each thread counts only a
  // failed call, giving 3 + 3 = 6, and one that starts after Close fails the same way.
  for (int i = 0; i < 3; i++) {
    ts.emplace_back([&] {
      if (!full.Send(1)) woke++;
    });
    ts.emplace_back([&] {
      if (!empty.Recv()) woke++;
    });
  }
  full.Close();
  empty.Close();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke, 6);
  EXPECT_EQ(full.Recv(), 0);  // the value sent before closing is still delivered
}

TEST(Chan, ManyProducersLoseNothing) {
  Chan<int> c(4);
  constexpr int kProducers = 8, kEach = 2000;
  std::vector<std::thread> ps;
  for (int p = 0; p < kProducers; p++) {
    ps.emplace_back([&, p] {
      // Ranges do not overlap (producer 1 sends 2000 to 3999), so a lost value leaves the set
      // short of 16000.
      for (int i = 0; i < kEach; i++) ASSERT_TRUE(c.Send(p * kEach + i));
    });
  }
  // Close must follow the joins, or a pending Send would fail. A separate thread does this because
  // the producers need the main thread to keep emptying the four slots.
  std::thread closer([&] {
    for (auto& t : ps) t.join();
    c.Close();
  });
  std::set<int> got;
  while (auto v = c.Recv()) got.insert(*v);
  closer.join();
  EXPECT_EQ(got.size(), static_cast<std::size_t>(kProducers * kEach));
}

TEST(Select, FirstReadyCaseWinsAndDeadlineExpires) {
  Chan<int> a(1), b(1);
  ASSERT_TRUE(b.TrySend(7));
  int got = 0;
  Select s1;
  s1.Recv(a, [&](std::optional<int> v) { got = 100; }).Recv(b, [&](std::optional<int> v) {
    got = *v;
  });
  EXPECT_EQ(s1.Wait(), 1);
  EXPECT_EQ(got, 7);

  Select s2;
  s2.Recv(a, [&](std::optional<int>) { got = -1; }).For(5ms);
  EXPECT_EQ(s2.Wait(), -1);
  EXPECT_EQ(got, 7);
}

TEST(Select, WakesOnSendAndOnClose) {
  Chan<int> a(1);
  Chan<Unit> stop(1);
  std::thread t([&] {
    a.Send(5);
    stop.Close();
  });
  int value = 0;
  bool stopped = false;
  // The loop ends only on the close of stop. If that case were picked while 5 still sat in a,
  // value would stay 0.
  while (!stopped) {
    Select s;
    s.Recv(a, [&](std::optional<int> v) {
       if (v) value = *v;
     }).Recv(stop, [&](std::optional<Unit> v) { stopped = !v; });
    ASSERT_GE(s.Wait(), 0);
  }
  t.join();
  EXPECT_EQ(value, 5);
}

TEST(Select, ClosedQueueIsAlwaysReady) {
  Chan<int> c(1);
  c.Close();
  bool closed = false;
  Select s;
  s.Recv(c, [&](std::optional<int> v) { closed = !v.has_value(); });
  EXPECT_EQ(s.Poll(), 0);
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace px::chan

namespace px::chan {
namespace {

// The call's result, its exception raised in the caller, or nothing when the stop closes
// first while the call is still held (it then ends on its own).
TEST(CallUnlessClosed, ResultFailureOrStop) {
  Chan<Unit> stop(1);
  EXPECT_EQ(CallUnlessClosed<int>([] { return 7; }, stop), 7);
  EXPECT_THROW(CallUnlessClosed<int>([]() -> int { throw std::runtime_error("boom"); }, stop),
               std::runtime_error);

  auto release = std::make_shared<Chan<Unit>>(1);
  auto held = std::make_shared<Chan<Unit>>(1);
  // Closing stop only after held receives a value ensures that the call has begun and cannot
  // return yet. The lambda owns both queues through shared pointers, as it may outlive this test.
  std::thread stopper([&] {
    held->Recv();
    stop.Close();
  });
  auto r = CallUnlessClosed<int>(
      [release, held] {
        held->Send(Unit{});
        release->Recv();
        return 1;
      },
      stop);
  EXPECT_FALSE(r.has_value());
  stopper.join();
  release->Close();
}

}  // namespace
}  // namespace px::chan
