#pragma once
// The platform half of signal delivery (signals_linux.cpp / signals_windows.cpp).

#include <functional>

#include "core/signals/signals.h"

namespace px::signals {

// Arranges that every standard signal is passed to deliver (which must not block).
void DeliverStandardSignals(std::function<void(Signal)> deliver);

// True once DeliverStandardSignals has run: from then on the standard signals are delivered.
bool StandardSignalsArmed();

}  // namespace px::signals
