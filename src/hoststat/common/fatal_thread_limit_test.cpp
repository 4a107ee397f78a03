// The fatal exits when the process can start no thread (a process or thread limit reached):
// the watchdog cannot be started, and the line and the exit code must come all the same.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "hoststat/common/fatal.h"

namespace px::common {
namespace {

// From here on this process starts no thread: it runs as a user other than root (the limit
// does not bind root) with a limit of one process or thread for that user, which it is.
void forbidThreads() {
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      std::_Exit(97);
    }
  }
  const rlimit one{1, 1};
  if (::setrlimit(RLIMIT_NPROC, &one) != 0) std::_Exit(98);
  try {
    std::thread([] {}).join();
  } catch (const std::system_error&) {
    return;
  }
  std::_Exit(99);  // the limit does not hold here: the test would prove nothing
}

void throwBreach() { throw std::runtime_error("breach"); }
void callWithoutExceptions(void (*f)()) noexcept { f(); }

TEST(FatalUnderAThreadLimitDeathTest, EveryFatalExitLogsItsLineAndEndsWithItsCode) {
  auto startupTask = [] {
    forbidThreads();
    CatchPanic([] { std::thread([] {}).detach(); });
  };
  EXPECT_EXIT(startupTask(), ::testing::ExitedWithCode(125),
              "\\[FATAL\\] pid\\[[0-9]+\\] PANIC: Resource temporarily unavailable");

  auto fatalln = [] {
    forbidThreads();
    Fatalln(4, "network set-up failed");
  };
  EXPECT_EXIT(fatalln(), ::testing::ExitedWithCode(4),
              "\\[FATAL\\] pid\\[[0-9]+\\] network set-up failed\n$");

  auto terminating = [] {
    InstallTerminateHandler();
    forbidThreads();
    callWithoutExceptions(&throwBreach);
  };
  EXPECT_EXIT(terminating(), ::testing::ExitedWithCode(125),
              "\\[FATAL\\] pid\\[[0-9]+\\] a thread outside any task: PANIC: breach");
}

}  // namespace
}  // namespace px::common
