#include "core/signals/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "base/exit.h"

namespace px::signals {
namespace {

// Each case runs in a child process: signal dispositions and the one-per-process rule are
// process-wide.
TEST(HandleStandardSignals, DeliversTermAndIntByName) {
  for (int sig : {SIGTERM, SIGINT}) {
    EXPECT_EXIT(
        {
          PrepareStandardSignals();
          std::thread([] {
            HandleStandardSignals([](Signal s) {
              std::fprintf(stderr, "got %s\n", Name(s).c_str());
              px::Exit(0);
            });
          }).detach();
          kill(getpid(), sig);
          std::this_thread::sleep_for(std::chrono::seconds(10));  // the handler ends the process
          px::Exit(3);
        },
        ::testing::ExitedWithCode(0), sig == SIGTERM ? "got terminated" : "got interrupt");
  }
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
