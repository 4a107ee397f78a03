#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/exit.h"
#include "hoststat/options/options.h"

namespace px::options {
namespace {

int allowedCount(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(tid, sizeof set, &set) != 0) return -1;
  return CPU_COUNT(&set);
}

// In a child process: the affinity of the test process must not change. A thread that exists
// before the call is pinned too, as is one started after it.
TEST(LimitToOneProcessor, PinsEveryThreadToOneAllowedProcessor) {
  EXPECT_EXIT(
      {
        std::atomic<pid_t> earlyTid{0};
        std::atomic<bool> done{false};
        std::thread early([&] {
          earlyTid = static_cast<pid_t>(syscall(SYS_gettid));
          while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (earlyTid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        LimitToOneProcessor();
        int late = -1;
        std::thread([&] { late = allowedCount(0); }).join();
        const bool ok = allowedCount(0) == 1 && allowedCount(earlyTid) == 1 && late == 1;
        done = true;
        early.join();
        px::Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace px::options
