#include "core/signals/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "base/exit.h"
#include "platform/signals.h"

namespace px::signals {
namespace {

// Starts a handler that prints the signal's name and ends the process with 0, and returns
// once signals reach it.
void startPrintingHandler() {
  std::thread([] {
    HandleStandardSignals([](Signal s) {
      std::fprintf(stderr, "got %s\n", Name(s).c_str());
      px::Exit(0);
    });
  }).detach();
  for (int i = 0; i < 10000 && !platform::StandardSignalsArmed(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Each case runs in a child process: signal dispositions and the one-per-process rule are
// process-wide.
TEST(HandleStandardSignals, DeliversTheStopSignalsByName) {
  struct Case {
    int sig;
    const char* told;
  };
  for (const Case& c : {Case{SIGTERM, "got terminated"}, Case{SIGINT, "got interrupt"},
                        Case{SIGHUP, "got hangup"}}) {
    EXPECT_EXIT(
        {
          PrepareStandardSignals();
          startPrintingHandler();
          kill(getpid(), c.sig);
          std::this_thread::sleep_for(std::chrono::seconds(10));  // the handler ends the process
          px::Exit(3);
        },
        ::testing::ExitedWithCode(0), c.told);
  }
}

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
        startPrintingHandler();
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
        startPrintingHandler();
        kill(getpid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        px::Exit(3);
      },
      ::testing::ExitedWithCode(0), "got interrupt");
}

TEST(HandleStandardSignals, SecondCallRaises) {
  EXPECT_EXIT(
      {
        // Whichever of the two calls comes second raises; the first waits for signals.
        auto call = [] {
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

}  // namespace
}  // namespace px::signals
