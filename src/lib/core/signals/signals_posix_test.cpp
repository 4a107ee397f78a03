// The POSIX side of signal delivery: the ignored signals, and the dispositions a parent leaves.
// Each case runs in a child process: signal dispositions and the one-per-process rule are
// process-wide.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/exit.h"
#include "core/signals/signals.h"
#include "platform/signals.h"
#include "testing/signals/printing_handler.h"

namespace px::signals {
namespace {

using testing::StartPrintingHandler;

// SIGUSR1, SIGUSR2 and SIGALRM end nothing: each is told to the second handler, also one that
// came before the handlers ran, and a stop signal after them still stops.
std::atomic<int> told{0};
TEST(HandleStandardSignals, TheIgnoredSignalsAreToldAndStopNothing) {
  EXPECT_EXIT(
      {
        PrepareStandardSignals();
        kill(getpid(), SIGALRM);  // before the handlers: no effect yet, told later
        std::thread([] {
          HandleStandardSignals(
              [](Signal s) {
                std::fprintf(stderr, "stop %s\n", Name(s).c_str());
                px::Exit(0);
              },
              [](Signal s) {
                std::fprintf(stderr, "ignored %s;", SystemName(s).c_str());
                ++told;
              });
        }).detach();
        for (int i = 0; i < 10000 && !platform::StandardSignalsArmed(); i++) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(getpid(), SIGUSR1);
        for (int i = 0; i < 10000 && told < 2; i++) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(getpid(), SIGUSR2);
        for (int i = 0; i < 10000 && told < 3; i++) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        px::Exit(3);
      },
      ::testing::ExitedWithCode(0),
      "ignored SIGALRM;ignored SIGUSR1;ignored SIGUSR2;stop terminated");
}

// Started under nohup, the agent keeps ignoring hangups.
TEST(HandleStandardSignals, AHangupIgnoredByTheParentStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        PrepareStandardSignals();
        StartPrintingHandler();
        kill(getpid(), SIGHUP);  // discarded by the system, as the parent asked
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        px::Exit(3);
      },
      ::testing::ExitedWithCode(0), "^got terminated");
}

// Before the handler runs, a signal has its usual effect: SIGTERM ends the process, and a
// SIGINT the parent left ignored stays ignored until the handler takes over.
TEST(HandleStandardSignals, UntilHandledSignalsKeepTheirUsualEffect) {
  EXPECT_EXIT(
      {
        PrepareStandardSignals();
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        px::Exit(3);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_IGN);
        PrepareStandardSignals();
        kill(getpid(), SIGINT);  // ignored
        StartPrintingHandler();
        kill(getpid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        px::Exit(3);
      },
      ::testing::ExitedWithCode(0), "got interrupt");
}

}  // namespace
}  // namespace px::signals
