#include "xnet/conn/timer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace px::xnet::conn {
namespace {

using namespace std::chrono_literals;

// Collects what timers report, with a bounded wait for a number of reports.
struct Log {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> seen;
  void Add(int v) {
    std::lock_guard l(mu);
    seen.push_back(v);
    cv.notify_all();
  }
  std::vector<int> WaitFor(std::size_t n) {
    std::unique_lock l(mu);
    // Returns after 10 s even when reports are missing, so a lost timer fails the comparison
    // instead of hanging the test.
    cv.wait_for(l, 10s, [&] { return seen.size() >= n; });
    return seen;
  }
};

TEST(Timer, FiresInDeadlineOrderAndStopPrevents) {
  Log log;
  Timer late = AfterFunc(300ms, [&] { log.Add(3); });
  Timer stopped = AfterFunc(200ms, [&] { log.Add(99); });
  Timer early = AfterFunc(1ms, [&] { log.Add(1); });
  Timer mid = AfterFunc(40ms, [&] { log.Add(2); });
  EXPECT_TRUE(stopped.Stop());
  EXPECT_FALSE(stopped.Stop());
  EXPECT_EQ(log.WaitFor(3), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(early.Stop());  // already ran
}

TEST(Timer, DestroyingStops) {
  Log log;
  {
    Timer t = AfterFunc(100ms, [&] { log.Add(1); });
  }
  Timer marker = AfterFunc(200ms, [&] { log.Add(2); });
  EXPECT_EQ(log.WaitFor(1), (std::vector<int>{2}));
}

}  // namespace
}  // namespace px::xnet::conn
