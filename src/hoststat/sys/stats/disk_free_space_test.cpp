#include "hoststat/sys/stats/disk_free_space.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hoststat/sys/stats/disk_usage.h"
#include "log/log.h"
#include "testing/base/log_capture.h"
#include "testing/collector/collector_run.h"

namespace px::sys::stats {
namespace {

using std::chrono::milliseconds;

// A volume call that blocks on "/hung" until released, as a dead network mount does. Shared
// with the calls, so that a worker left behind may outlive the test's own reference.
struct HangingVolumes : std::enable_shared_from_this<HangingVolumes> {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;  // guarded by mu
  std::atomic<int> hungCalls{0};

  FreeSpacePass::Call Call() {
    return [self = shared_from_this()](const std::string& root) {
      w32::DiskFreeSpace d;
      if (root == "/hung") {
        ++self->hungCalls;
        std::unique_lock<std::mutex> l(self->mu);
        self->cv.wait(l, [&] { return self->released; });
      }
      d.Ok = true;
      d.TotalNumberOfBytes = root.size() * 1000;
      d.FreeBytesAvailableToCaller = d.TotalNumberOfFreeBytes = root.size();
      return d;
    };
  }
  void Release() {
    {
      std::lock_guard<std::mutex> l(mu);
      released = true;
    }
    cv.notify_all();
  }
};

std::vector<bool> answered(const std::vector<FreeSpacePass::Answer>& a) {
  std::vector<bool> out;
  for (const auto& x : a) out.push_back(x.answered);
  return out;
}

TEST(FreeSpacePass, AHungVolumeIsLeftOutAndNotAskedAgainUntilItAnswers) {
  auto volumes = std::make_shared<HangingVolumes>();
  HangingVolumes& v = *volumes;
  FreeSpacePass pass(v.Call(), milliseconds(50));
  const std::vector<std::string> roots = {"/", "/hung", "/data"};

  // The hung root costs one deadline; the roots after it are asked by a new worker.
  auto a = pass.Run(roots);
  EXPECT_EQ(answered(a), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(a[2].space.TotalNumberOfBytes, 5000u);
  // While its call is out, it is not asked again, and the pass does not wait for it.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(answered(pass.Run(roots)), (std::vector<bool>{true, false, true}));
  }
  EXPECT_EQ(v.hungCalls.load(), 1);
  EXPECT_FALSE(pass.WaitNoneOut(milliseconds(0)));

  // Once the call returns, the root is asked again and answers.
  v.Release();
  ASSERT_TRUE(pass.WaitNoneOut(milliseconds(10'000)));
  a = pass.Run(roots);
  EXPECT_EQ(answered(a), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(v.hungCalls.load(), 2);
}

TEST(FreeSpacePass, EmptyAndRepeatedPassesReuseTheWorker) {
  std::atomic<int> calls{0};
  FreeSpacePass pass(
      [&calls](const std::string&) {
        ++calls;
        return w32::DiskFreeSpace{true, 1, 2, 3};
      },
      milliseconds(10'000));
  EXPECT_TRUE(pass.Run({}).empty());
  for (int i = 0; i < 5; ++i) {
    auto a = pass.Run({"/a", "/b"});
    ASSERT_EQ(a.size(), 2u);
    EXPECT_TRUE(a[0].answered && a[1].answered && a[1].space.Ok);
  }
  EXPECT_EQ(calls.load(), 10);
}

// The collector on a hung volume: it keeps sending samples without that drive, and says so
// once a minute at most.
TEST(GetDisksUsage, AHungVolumeDoesNotStopTheCollector) {
  testing::LogCapture sink(log::Level());
  auto volumes = std::make_shared<HangingVolumes>();
  HangingVolumes& v = *volumes;
  DiskCalls calls;
  calls.GetLogicalDriveStrings = [] { return w32::DriveStrings{9, std::string("/\0/hung\0", 9)}; };
  calls.GetDiskFreeSpaceEx = v.Call();
  const auto run = testing::RunCollector(
      testing::TicksAt({1'700'000'000, 1'700'000'001, 1'700'000'002, 1'700'000'061}),
      [&](auto& out, auto& ticks, auto& state) {
        GetDisksUsage(out, 1, ticks, state, calls, milliseconds(50));
      });

  for (const telemetry::Sample& s : run.samples) {
    EXPECT_TRUE(s.Has("os.disk._.bytes_total"));
    EXPECT_FALSE(s.Has("os.disk.hung.bytes_total"));
    EXPECT_EQ(s.Get("os.disk.bytes_total"), 1000);
  }
  EXPECT_EQ(run.samples.size(), 4u);
  const std::string log = sink->Text();
  const std::string line = "Drive /hung: GetDiskFreeSpace did not answer within 50ms";
  const std::size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  // Logged on the first tick and again on the tick a minute later, not in between.
  const std::size_t second = log.find(line, first + 1);
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_EQ(log.find(line, second + 1), std::string::npos) << log;
  v.Release();
}

}  // namespace
}  // namespace px::sys::stats
