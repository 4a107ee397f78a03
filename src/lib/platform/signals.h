#pragma once
// Delivery of the standard signals: on POSIX systems SIGINT, SIGTERM and SIGHUP (the stop
// signals) and SIGUSR1, SIGUSR2 and SIGALRM (ignored, only told); on Windows the console's
// Ctrl+C and Ctrl+Break, both an interrupt, and the service control manager's stop requests.

#include <functional>

namespace px::platform {

enum class Signal { kInterrupt, kTerminate, kHangup, kUser1, kUser2, kAlarm };

// Prepares delivery to whichever thread the system picks; first thing in main. Until delivery
// is armed, a stop signal keeps its usual effect (it ends the process, or nothing when the
// parent left it ignored), and the ignored ones are already ignored. A SIGHUP the parent left
// ignored (nohup) stays ignored for good.
void PrepareStandardSignals();

// Arranges that every standard signal is passed to deliver (which must not block).
void DeliverStandardSignals(std::function<void(Signal)> deliver);

// True once DeliverStandardSignals has run: from then on the standard signals are delivered.
bool StandardSignalsArmed();

// Windows: hands the interrupt signal on exactly as Ctrl+C does (the service control manager's
// stop requests take this road). Raised before delivery is armed, it is kept and handed on
// when delivery starts.
void RaiseInterrupt();

}  // namespace px::platform
