#pragma once
// A stop-signal handler for the signal tests' child processes.

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/exit.h"
#include "core/signals/signals.h"
#include "platform/signals.h"

namespace px::testing {

// Starts a handler that prints "got <name>" on standard error and ends the process with 0,
// and returns once signals reach it.
inline void StartPrintingHandler() {
  std::thread([] {
    signals::HandleStandardSignals([](signals::Signal s) {
      std::fprintf(stderr, "got %s\n", signals::Name(s).c_str());
      px::Exit(0);
    });
  }).detach();
  for (int i = 0; i < 10000 && !platform::StandardSignalsArmed(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace px::testing
