#pragma once
// The standard stop signals, delivered one at a time to a handler.
//
// On Linux these are SIGINT ("interrupt"), SIGTERM ("terminated", what a supervisor or systemd
// sends) and SIGHUP ("hangup", a closed terminal or ssh session); on Windows the console's
// Ctrl+C and Ctrl+Break, both "interrupt". Signals reach a one-slot queue without blocking; one
// that finds the slot full is dropped.
//
// On Linux SIGUSR1, SIGUSR2 and SIGALRM, which would otherwise end the process at once, are
// ignored: each one is only told to a second handler. (SIGPROF is left to the profiler.)

#include <functional>
#include <string>

#include "platform/signals.h"

namespace px::signals {

using Signal = platform::Signal;

// "interrupt", "terminated", "hangup", "user defined signal 1", "user defined signal 2" or
// "alarm clock".
std::string Name(Signal s);
// "SIGINT", "SIGTERM", "SIGHUP", "SIGUSR1", "SIGUSR2" or "SIGALRM".
std::string SystemName(Signal s);
// True for the signals that stop the agent; the others are ignored.
bool Stops(Signal s);

// Prepares delivery of the standard signals to whichever thread the system picks. Call it first
// thing in main. Until HandleStandardSignals runs, a stop signal keeps its usual effect (it
// ends the process, or nothing when the parent left it ignored), and the ignored ones are
// already ignored. A SIGHUP the parent left ignored (nohup) stays ignored for good.
using platform::PrepareStandardSignals;

// May be called once per process (a second call raises "HandleStandardSignals called twice").
// Hands each stop signal to handler, waiting for the handler to return before taking the
// next, and each ignored signal to `ignored` (when given) as it comes, outside the one-slot
// queue, so that it can never crowd out a stop. An ignored signal that came before this call
// is told once it runs. Does not return.
[[noreturn]] void HandleStandardSignals(const std::function<void(Signal)>& handler,
                                        const std::function<void(Signal)>& ignored = {});

}  // namespace px::signals
