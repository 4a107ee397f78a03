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

// Prepares delivery of the standard signals to whichever thread the system picks. Call it first
// thing in main. Until HandleStandardSignals runs, a standard signal keeps its usual effect
// (it ends the process, or nothing when the parent left it ignored).
void PrepareStandardSignals();

// May be called once per process (a second call raises "HandleStandardSignals called twice").
// Hands each standard signal to handler, waiting for the handler to return before taking the
// next. Does not return.
[[noreturn]] void HandleStandardSignals(const std::function<void(Signal)>& handler);

}  // namespace px::signals
