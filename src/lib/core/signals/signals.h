#pragma once
// The standard stop signals, delivered one at a time to a handler.
//
// On Linux these are SIGINT ("interrupt") and SIGTERM ("terminated", what a supervisor or
// systemd sends); on Windows the console's Ctrl+C and Ctrl+Break, both "interrupt".
// Signals reach a one-slot queue without blocking; one that finds the slot full is dropped.

#include <functional>
#include <string>

namespace px::signals {

enum class Signal { kInterrupt, kTerminate };

// "interrupt" or "terminated".
std::string Name(Signal s);

// Keeps the platform from acting on the standard signals by itself (they are held for the
// handler). Call it first thing in main; signals that arrive before HandleStandardSignals runs
// are delivered to it then.
void PrepareStandardSignals();

// May be called once per process (a second call raises "HandleStandardSignals called twice").
// Hands each standard signal to handler, waiting for the handler to return before taking the
// next. Does not return.
[[noreturn]] void HandleStandardSignals(const std::function<void(Signal)>& handler);

}  // namespace px::signals
