#include "core/waitrec/waitrec.h"

#include <gtest/gtest.h>

#include <thread>

namespace px::waitrec {
namespace {

std::int64_t totalCount(const std::vector<Sample>& samples) {
  std::int64_t n = 0;
  for (const auto& s : samples) {
    EXPECT_FALSE(s.stack.empty());
    n += s.count;
  }
  return n;
}

// One thread waits on a condition until another makes it ready: a real block of some length.
void blockOnce() {
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::thread t([&] {
    auto l = Lock(m);
    Wait(cv, l, [&] { return ready; });
  });
  // The waiter may or may not be parked yet; either way it ends once ready is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    auto l = Lock(m);
    ready = true;
  }
  cv.notify_all();
  t.join();
}

TEST(WaitRec, BlockingIsRecordedOnlyWhileOn) {
  std::int64_t before = totalCount(Blocks());
  blockOnce();
  EXPECT_EQ(totalCount(Blocks()), before);

  EXPECT_EQ(SetBlockRate(1), 0);
  // A wait that is ready at once is no block.
  std::mutex m;
  std::condition_variable cv;
  auto l = Lock(m);
  Wait(cv, l, [] { return true; });
  l.unlock();
  EXPECT_EQ(totalCount(Blocks()), before);

  for (int i = 0; i < 20 && totalCount(Blocks()) == before; i++) blockOnce();
  EXPECT_GT(totalCount(Blocks()), before);
  EXPECT_EQ(SetBlockRate(0), 1);
}

TEST(WaitRec, ContentionIsRecordedOnlyWhileOn) {
  std::int64_t before = totalCount(Contentions());
  auto contend = [] {
    std::mutex m;
    auto held = Lock(m);
    std::thread t([&] { auto l = Lock(m); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held.unlock();
    t.join();
  };
  contend();
  EXPECT_EQ(totalCount(Contentions()), before);

  SetMutexFraction(1);
  for (int i = 0; i < 20 && totalCount(Contentions()) == before; i++) contend();
  EXPECT_GT(totalCount(Contentions()), before);
  EXPECT_EQ(SetMutexFraction(0), 1);
  EXPECT_EQ(MutexFraction(), 0);
}

}  // namespace
}  // namespace px::waitrec
