/*
 * Checks how the process ends on purpose or after an escaped exception: the FATAL line, the exit
 * code and the watchdog. Cases that end the process run as death tests, whose statement executes
 * in a child process, so changes to the log level, the log output or the terminate handler stay
 * there. Failures on other threads are started detached while the child's main thread parks, which
 * leaves the exit to the code under test.
 */
#include "hoststat/common/fatal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/panic.h"
#include "log/log.h"
#include "testing/base/log_capture.h"

namespace px::common {
namespace {

using namespace std::chrono_literals;

// A destination whose writes never finish, like a stalled pipe.
struct BlockedSink : log::Sink {
  void WriteLine(std::string_view) override {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> l(m);
    // The predicate stays false, so even a spurious wake-up does not let the write return.
    cv.wait(l, [] { return false; });
  }
};

class LogFatal : public ::testing::Test {
 protected:
  testing::LogCapture sink;
};

TEST_F(LogFatal, CarriesThePidAtEveryLevelButDisabled) {
  std::string pid = std::to_string(::getpid());
  for (int level : {log::FATAL, log::WARN, log::INFO, log::DEBUG}) {
    log::SetLevel(level);
    // The text brings its own newline, and the pattern below expects exactly one at the end of the
    // line.
    logFatal(std::source_location::current(), "disk gone\n");
  }
  log::SetLevel(log::DISABLED);
  logFatal(std::source_location::current(), "not written");
  // Four levels write one line each; a fifth line would mean that DISABLED let the text through.
  ASSERT_EQ(sink->Lines().size(), 4u);
  for (const std::string& line : sink->Lines()) {
    EXPECT_THAT(line, ::testing::MatchesRegex("[0-9/]{10} [0-9:]{8} \\[FATAL\\] pid\\[" + pid +
                                              "\\] disk gone\n"));
  }
}

TEST(FatalDeathTest, FatallnLogsTheValuesAndExitsWithTheCode) {
  // The plain 3 converts to an ExitCode, which records the call's source location. The anchored
  // end shows that nothing follows the line.
  EXPECT_EXIT(Fatalln(3, "api-token", "missing", 42), ::testing::ExitedWithCode(3),
              "\\[FATAL\\] pid\\[[0-9]+\\] api-token missing 42\n$");
}

TEST(FatalDeathTest, DisabledLogStillExits) {
  auto fatal = [] {
    log::SetLevel(log::DISABLED);
    Fatalln(5, "locked");
  };
  // The pattern matches only empty error output: the line is dropped, but the exit code is kept.
  EXPECT_EXIT(fatal(), ::testing::ExitedWithCode(5), "^$");
}

TEST(FatalDeathTest, WatchdogEndsTheProcessWhenTheLogBlocks) {
  auto blocked = [] {
    log::SetOutput(std::make_shared<BlockedSink>());
    // The main thread stays stuck in the sink, so only the watchdog can end the child. Passing 20
    // ms spares the test the usual 5 s.
    detail::fatalExit(7, "stuck", std::source_location::current(), 20ms);
  };
  EXPECT_EXIT(blocked(), ::testing::ExitedWithCode(7), "");
}

TEST(CatchPanic, ReturnsWhenTheBodyReturns) {
  bool ran = false;
  CatchPanic([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(CatchPanicDeathTest, LogsThePanicWithItsStackAndExits125) {
  auto panicking = [] { CatchPanic([] { throw Panic("nil config"); }); };
  // The stack follows the text on the same line and the lines after it.
  EXPECT_EXIT(panicking(), ::testing::ExitedWithCode(125),
              "\\[FATAL\\] pid\\[[0-9]+\\] PANIC: nil config [^\n]*[0-9]# ");
  // An int carries no message, so the line falls back to a fixed text.
  auto throwingInt = [] { CatchPanic([] { throw 7; }); };
  EXPECT_EXIT(throwingInt(), ::testing::ExitedWithCode(125), "PANIC: unknown exception");
}

void throwBreach() { throw std::runtime_error("breach"); }
// An exception that leaves a noexcept function calls std::terminate at once, so a catch block
// further out never sees it.
void callWithoutExceptions(void (*f)()) noexcept { f(); }

// Waits for the process to be ended by another thread; exits 0 if it is not.
[[noreturn]] void parkBriefly() {
  // Longer than the 5 s watchdog, so a report that blocks still ends with 125 first. The 0
  // afterwards makes the expected exit code fail.
  std::this_thread::sleep_for(10s);
  std::_Exit(0);
}

TEST(CatchTaskPanic, ReturnsWhenTheBodyReturns) {
  bool ran = false;
  CatchTaskPanic("variables.sendVarsToAPI", [&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(CatchTaskPanicDeathTest, AFailureEscapingATaskThreadIsLoggedWithItsNameAndExits125) {
  auto failingTask = [] {
    std::thread([] {
      // The catch in CatchTaskPanic handles this one, so no terminate handler is needed.
      CatchTaskPanic("signals.HandleStandardSignals", [] { throw Panic("no signal queue"); });
    }).detach();
    parkBriefly();
  };
  EXPECT_EXIT(failingTask(), ::testing::ExitedWithCode(125),
              "\\[FATAL\\] pid\\[[0-9]+\\] task signals.HandleStandardSignals: PANIC: no signal "
              "queue [^\n]*[0-9]# ");
}

TEST(CatchTaskPanicDeathTest, AFailureEscapingAnyOtherThreadIsLoggedAndExits125) {
  auto strayThread = [] {
    InstallTerminateHandler();
    // Nothing on this thread catches the exception, so it reaches the terminate handler with no
    // task name set.
    std::thread([] { throw std::runtime_error("stray failure"); }).detach();
    parkBriefly();
  };
  EXPECT_EXIT(strayThread(), ::testing::ExitedWithCode(125),
              "\\[FATAL\\] pid\\[[0-9]+\\] a thread outside any task: PANIC: stray failure");
  // A task whose failure bypasses its own edge (here: through a noexcept function) is still
  // named.
  auto noexceptBreach = [] {
    InstallTerminateHandler();
    std::thread([] {
      // The breach skips the catch in CatchTaskPanic. The handler runs on the same thread and
      // finds the task name there, because it is cleared only after the body returns.
      CatchTaskPanic("variables.sendVarsToAPI", [] { callWithoutExceptions(&throwBreach); });
    }).detach();
    parkBriefly();
  };
  EXPECT_EXIT(noexceptBreach(), ::testing::ExitedWithCode(125),
              "task variables.sendVarsToAPI: PANIC: breach");
}

}  // namespace
}  // namespace px::common
