/*
 * Checks that a cancel handle runs its action once, at once when registered late, and not at all
 * after it was cleared, also when the cancel comes from another thread.
 */
#include "xnet/conn/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace px::xnet::conn {
namespace {

TEST(CancelHandle, RunsTheActionOnceWhenCancelledOrAtOnceWhenLate) {
  CancelHandle h;
  int runs = 0;
  h.OnCancel([&] { ++runs; });
  EXPECT_FALSE(h.Cancelled());
  h.Cancel();
  h.Cancel();
  EXPECT_TRUE(h.Cancelled());
  EXPECT_EQ(runs, 1);

  int late = 0;
  h.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(CancelHandle, ClearedActionNeverRuns) {
  CancelHandle h;
  bool ran = false;
  h.OnCancel([&] { ran = true; });
  h.ClearOnCancel();
  h.Cancel();
  EXPECT_FALSE(ran);
}

TEST(CancelHandle, CancelFromAnotherThreadRacesWithClear) {
  for (int i = 0; i < 200; ++i) {
    CancelHandle h;
    std::atomic<int> runs{0};
    h.OnCancel([&] { runs++; });
    std::thread t([&] { h.Cancel(); });
    h.ClearOnCancel();
    // Either side may win the race, so both 0 and 1 are right; what counts is that the value read
    // here still holds after the join.
    int seen = runs.load();  // after ClearOnCancel the count can no longer change
    t.join();
    EXPECT_EQ(runs.load(), seen);
    EXPECT_LE(seen, 1);
  }
}

}  // namespace
}  // namespace px::xnet::conn
