#pragma once
// The platform half of signal delivery (signals_linux.cpp / signals_windows.cpp).

#include <functional>

#include "core/signals/signals.h"

namespace px::signals {

// Arranges that every standard signal is passed to deliver (which must not block).
void DeliverStandardSignals(std::function<void(Signal)> deliver);

// True once DeliverStandardSignals has run: from then on the standard signals are delivered.
bool StandardSignalsArmed();

// Windows: hands the interrupt signal on exactly as Ctrl+C does (the service control manager's
// stop requests take this road). Raised before delivery is armed, it is kept and handed on
// when delivery starts.
void RaiseInterrupt();

}  // namespace px::signals
