/*
 * Checks the path from a raised stop request to the handler, the rule of one handling call per
 * process, and the two name tables. HandleStandardSignals does not return, so each child ends
 * through px::Exit: code 0 once the expected event has happened, 3 when ten seconds pass without
 * it.
 */
#include "core/signals/signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "base/exit.h"
#include "platform/signals.h"
#include "testing/base/stop_request.h"
#include "testing/base/wine.h"
#include "testing/signals/printing_handler.h"

namespace px::signals {
namespace {

using testing::StartPrintingHandler;

// Each case runs in a child process: signal dispositions and the one-per-process rule are
// process-wide.
TEST(HandleStandardSignals, DeliversTheStopSignalsByName) {
  for (const testing::StopRequest& request : testing::StopRequests()) {
    SCOPED_TRACE(request.label);
    if (!request.raisedByWine && testing::RunningUnderWine()) {
      std::printf("%s cannot be raised under Wine: not checked here\n", request.label);
      continue;
    }
    // Both the exit code and the text on stderr must match, so a child that stops for another
    // signal fails the case even with code 0.
    EXPECT_EXIT(
        {
          PrepareStandardSignals();
          StartPrintingHandler();
          request.raise();
          std::this_thread::sleep_for(std::chrono::seconds(10));  // the handler ends the process
          px::Exit(3);
        },
        ::testing::ExitedWithCode(0), std::string("got ") + request.told);
  }
}

TEST(HandleStandardSignals, SecondCallRaises) {
  EXPECT_EXIT(
      {
        // Whichever of the two calls comes second raises; the first waits for signals.
        auto call = [] {
          // Caught inside the thread, because an exception leaving a thread's function would
          // terminate the process before the message could be checked.
          try {
            HandleStandardSignals([](Signal) {});
          } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            px::Exit(0);
          }
        };
        std::thread(call).detach();
        std::thread(call).detach();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        px::Exit(3);
      },
      ::testing::ExitedWithCode(0), "HandleStandardSignals called twice");
}

// The cast 99 matches no enumerator and pins down the fallback names.
TEST(Signals, NamesForTheLogAndTheSystem) {
  const struct {
    Signal s;
    const char* name;
    const char* system;
  } cases[] = {
      {Signal::kInterrupt, "interrupt", "SIGINT"},
      {Signal::kTerminate, "terminated", "SIGTERM"},
      {Signal::kHangup, "hangup", "SIGHUP"},
      {Signal::kUser1, "user defined signal 1", "SIGUSR1"},
      {Signal::kUser2, "user defined signal 2", "SIGUSR2"},
      {Signal::kAlarm, "alarm clock", "SIGALRM"},
      {static_cast<Signal>(99), "unknown signal", "unknown"},
  };
  for (const auto& c : cases) {
    // Each check prints the other name on failure, so the faulty row can be found even when the
    // compared name is wrong.
    EXPECT_EQ(Name(c.s), c.name) << c.system;
    EXPECT_EQ(SystemName(c.s), c.system) << c.name;
  }
}

}  // namespace
}  // namespace px::signals
