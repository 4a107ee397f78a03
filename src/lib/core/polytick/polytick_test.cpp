#include "core/polytick/polytick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace px::polytick {
namespace {

using namespace std::chrono_literals;
using chan::RecvStatus;

Tick at(int second) { return Tick(std::chrono::seconds(second)); }

struct Fixture : ::testing::Test {
  std::shared_ptr<ManualTickSource> source = std::make_shared<ManualTickSource>();
  std::shared_ptr<Ticker> ticker = NewWithSource(source);
  int now = 0;

  // Fires `n` base ticks, each served before the next.
  void fire(int n = 1) {
    for (int i = 0; i < n; i++) ASSERT_TRUE(source->Fire(at(++now)));
  }
  // The tick waiting in the queue, if any, without blocking.
  static std::optional<Tick> take(Subscriber& s) {
    Tick t;
    if (s.C().TryRecv(t) == RecvStatus::kOk) return t;
    return std::nullopt;
  }
  // Fires `n` ticks, reading after each; returns which of them (1..n) were delivered.
  std::vector<int> deliveries(Subscriber& s, int n) {
    std::vector<int> got;
    for (int i = 1; i <= n; i++) {
      fire();
      if (take(s)) got.push_back(i);
    }
    return got;
  }
  // Adds one outcome to the lost-tick history of a started subscriber whose queue holds a
  // tick: a delivery (the holder read its tick in time) or a loss (it did not).
  void outcome(Subscriber& s, bool delivered) {
    if (delivered) take(s);
    fire();
  }
  static bool closedWithin(chan::Chan<chan::Unit>& c) {
    chan::Unit u;
    return c.RecvFor(u, 5s) == RecvStatus::kClosed;
  }
  static bool closedWithin(Subscriber& s) {
    Tick t;
    for (;;) {
      RecvStatus r = s.C().RecvFor(t, 5s);
      if (r != RecvStatus::kOk) return r == RecvStatus::kClosed;
    }
  }
};

TEST_F(Fixture, DeliversOnlyAfterTheQueueIsTaken) {
  auto idle = ticker->Subscribe("idle");
  fire(3);
  EXPECT_EQ(ticker->Dropped(), 0);
  EXPECT_EQ(ticker->Served("idle"), 0);
  EXPECT_EQ(idle->C().Len(), 0u);

  EXPECT_EQ(deliveries(*idle, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ticker->Dropped(), 0);
}

TEST_F(Fixture, SlowReaderFindsTheNewestTickAndCountsDrops) {
  auto slow = ticker->Subscribe("slow");
  auto fast = ticker->Subscribe("fast");
  slow->C();
  fast->C();
  for (int i = 0; i < 3; i++) {
    fire();
    ASSERT_TRUE(take(*fast));
  }
  EXPECT_EQ(take(*slow), at(3));
  EXPECT_FALSE(take(*slow));
  EXPECT_EQ(ticker->Dropped(), 2);
  EXPECT_EQ(ticker->DroppedDetails(),
            (std::map<std::string, int64_t>{{"slow", 2}, {"fast", 0}, {"ticker", 2}}));
  // A replaced tick was served too.
  EXPECT_EQ(ticker->Served("slow"), 3);
  EXPECT_EQ(ticker->Served("fast"), 3);
  EXPECT_EQ(ticker->Served("nobody"), 0);
}

TEST_F(Fixture, SetPeriodAndPhase) {
  struct Case {
    int period, phase;
    bool tickWaiting;       // a tick sits in the queue when the period changes
    std::vector<int> want;  // the ticks delivered among the next nine
  };
  std::vector<Case> cases = {
      {3, 0, false, {3, 6, 9}},
      {3, 1, false, {2, 5, 8}},
      {3, 2, false, {1, 4, 7}},
      {3, 7, false, {1, 4, 7}},  // a phase outside 0..period-1 skips nothing
      {3, 0, true, {2, 5, 8}},   // the removed tick stands in for one skipped tick
      {3, 2, true, {1, 4, 7}},
      {1, 0, true, {1, 2, 3, 4, 5, 6, 7, 8, 9}},  // unchanged period: nothing removed
      {0, 0, false, {}},
      {-2, 1, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.period << "," << c.phase << "," << c.tickWaiting);
    auto s = ticker->Subscribe("s");
    s->C();
    fire();
    if (!c.tickWaiting) take(*s);
    int64_t droppedBefore = ticker->Dropped();
    s->SetPeriod(c.period, c.phase);
    EXPECT_EQ(deliveries(*s, 9), c.want);
    // Only a kept tick can be dropped: the next tick replaces it.
    EXPECT_EQ(ticker->Dropped() - droppedBefore, c.period == 1 && c.tickWaiting ? 1 : 0);
    s->Unsubscribe();
  }
}

TEST_F(Fixture, PositivePeriodResumesAfterPeriodZero) {
  auto s = ticker->Subscribe("s");
  s->C();
  s->SetPeriod(0, 0);
  EXPECT_TRUE(deliveries(*s, 5).empty());
  s->SetPeriod(2, 1);
  EXPECT_EQ(deliveries(*s, 4), (std::vector<int>{1, 3}));
}

TEST_F(Fixture, ResubscribingReplacesAndInheritsTheDroppedCount) {
  for (bool nukedFirst : {false, true}) {
    SCOPED_TRACE(nukedFirst);
    auto old = ticker->Subscribe("task");
    old->C();
    fire(3);  // two drops
    if (nukedFirst) old->Nuke();
    auto renewed = ticker->Subscribe("task");
    EXPECT_TRUE(closedWithin(*old));
    EXPECT_EQ(ticker->DroppedDetails().at("task"), 2);
    EXPECT_EQ(ticker->DroppedDetails().size(), 2u);

    old->Unsubscribe();
    EXPECT_TRUE(ticker->IsSubscribed("task"));
    renewed->C();
    fire(2);  // one more drop, added to the inherited ones
    EXPECT_EQ(ticker->DroppedDetails().at("task"), 3);
    renewed->Unsubscribe();
    EXPECT_FALSE(ticker->IsSubscribed("task"));
  }
}

TEST_F(Fixture, NukeClosesButKeepsTheRegistration) {
  auto s = ticker->Subscribe("tracker");
  s->C();
  fire();
  s->Nuke();
  EXPECT_EQ(take(*s), at(1));  // what was queued can still be read
  EXPECT_TRUE(closedWithin(*s));
  EXPECT_TRUE(ticker->IsSubscribed("tracker"));
  fire();
  EXPECT_EQ(ticker->Dropped(), 0);

  ticker->Stop();
  EXPECT_FALSE(ticker->FinishCh().Closed());
  s->Unsubscribe();
  EXPECT_TRUE(closedWithin(ticker->FinishCh()));
}

TEST_F(Fixture, DroppedDetailsAlwaysHasTheTotal) {
  EXPECT_EQ(ticker->DroppedDetails(), (std::map<std::string, int64_t>{{"ticker", 0}}));
}

TEST_F(Fixture, StopWithoutSubscribersFiresBothSignals) {
  EXPECT_FALSE(ticker->Stopped());
  ticker->Stop();
  EXPECT_TRUE(ticker->Stopped());
  EXPECT_TRUE(ticker->StopCh().Closed());
  EXPECT_TRUE(ticker->FinishCh().Closed());
  ticker->Stop();
  EXPECT_TRUE(ticker->Stopped());
  EXPECT_FALSE(source->Fire(at(99)));
}

TEST_F(Fixture, StopClosesQueuesAndFinishWaitsForEveryUnsubscribe) {
  auto a = ticker->Subscribe("a");
  auto dry = ticker->DrySubscribe("dry");
  a->C();
  EXPECT_TRUE(closedWithin(*dry));
  fire();
  EXPECT_EQ(take(*dry), std::nullopt);

  ticker->Stop();
  EXPECT_TRUE(ticker->StopCh().Closed());
  EXPECT_EQ(take(*a), at(1));
  EXPECT_TRUE(closedWithin(*a));

  auto late = ticker->Subscribe("late");
  EXPECT_TRUE(closedWithin(*late));

  for (auto* s : {a.get(), dry.get()}) {
    s->Unsubscribe();
    EXPECT_FALSE(ticker->FinishCh().Closed());
  }
  late->Unsubscribe();
  late->Unsubscribe();
  EXPECT_TRUE(closedWithin(ticker->FinishCh()));
}

TEST_F(Fixture, LostTickRuleJudgesTheLast32Outcomes) {
  // With 10 % allowed, at least 29 of the last 32 outcomes must be deliveries
  // (29 * 100 / 32 = 90). The rule judges from the loss after 31 recorded outcomes.
  for (int earlyLosses : {0, 2, 3}) {
    SCOPED_TRACE(earlyLosses);
    auto s = ticker->Subscribe("s");
    s->C();
    s->NukeOnDroppedRate(10);
    for (int i = 0; i < 31; i++) outcome(*s, !(i % 2 == 1 && i / 2 < earlyLosses));
    EXPECT_FALSE(s->C().Closed());
    outcome(*s, false);
    bool nuked = earlyLosses == 3;
    EXPECT_EQ(s->NukedByDroppedRate(), nuked);
    EXPECT_EQ(s->C().Closed(), nuked);
    if (nuked) {
      // The lost tick was taken out and nothing is delivered any more.
      fire();
      EXPECT_EQ(take(*s), std::nullopt);
    }
    s->Unsubscribe();
  }
}

TEST_F(Fixture, ConsecutiveLossesCountOnceInTheHistory) {
  auto s = ticker->Subscribe("s");
  s->C();
  s->NukeOnDroppedRate(10);
  outcome(*s, true);
  fire(10);  // one lost outcome, ten drops
  for (int i = 0; i < 29; i++) outcome(*s, true);
  fire(5);  // judged: 30 of the last 32 delivered
  EXPECT_EQ(ticker->Dropped(), 15);
  EXPECT_FALSE(s->NukedByDroppedRate());
  EXPECT_FALSE(s->C().Closed());
}

TEST_F(Fixture, NukeOnDroppedRateRestartsOrSwitchesOffTheRule) {
  struct Case {
    std::optional<int> again;  // NukeOnDroppedRate called again before the judged loss
    bool nuked;
  };
  std::vector<Case> cases = {
      {std::nullopt, true}, {10, false}, {0, false}, {100, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.again.value_or(-99));
    auto s = ticker->Subscribe("s");
    s->C();
    s->NukeOnDroppedRate(10);
    for (int i = 0; i < 31; i++) outcome(*s, i % 2 == 0);  // half of them lost
    if (c.again) s->NukeOnDroppedRate(*c.again);
    outcome(*s, false);
    EXPECT_EQ(s->NukedByDroppedRate(), c.nuked);
    s->Unsubscribe();
  }
}

TEST_F(Fixture, SubscriberOutlivesItsTicker) {
  auto s = ticker->Subscribe("s");
  s->C();
  fire();
  ticker.reset();
  EXPECT_EQ(take(*s), at(1));
  EXPECT_TRUE(s->C().Closed());
  s->SetPeriod(2, 0);
  s->Nuke();
  s->Unsubscribe();
  EXPECT_FALSE(s->NukedByDroppedRate());
}

// Readers, a churning subscriber and a stopper race with the tick loop.
TEST_F(Fixture, ConcurrentUse) {
  constexpr int kReaders = 4;
  std::vector<std::thread> readers;
  std::atomic<int> received{0};
  for (int i = 0; i < kReaders; i++) {
    auto s = ticker->Subscribe("reader" + std::to_string(i));
    s->NukeOnDroppedRate(i == 0 ? 50 : 0);
    readers.emplace_back([s, &received] {
      while (s->C().Recv()) received++;
      s->Unsubscribe();
    });
  }
  std::thread churn([this] {
    for (int i = 0; i < 200; i++) {
      auto s = ticker->Subscribe("churn");
      s->C();
      s->SetPeriod(i % 3, 1);
      ticker->DroppedDetails();
      if (i % 2) s->Unsubscribe();
    }
    ticker->Subscribe("churn")->Unsubscribe();
  });
  for (int i = 0; i < 300; i++) source->Fire(at(i));
  churn.join();
  ticker->Stop();
  for (auto& r : readers) r.join();
  EXPECT_TRUE(closedWithin(ticker->FinishCh()));
  EXPECT_GT(received.load(), 0);
}

}  // namespace
}  // namespace px::polytick
