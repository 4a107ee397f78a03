// px-hoststat: the agent's entry point.

#include "config/config.h"
#include "core/signals/signals.h"
#include "hoststat/common/crash.h"
#include "hoststat/common/fatal.h"
#include "hoststat/main/startup.h"
#include "hoststat/service/service.h"
#include "platform/heap.h"

int main(int argc, char** argv) {
  // The allocator's settings hold for threads started later only.
  px::platform::ConfigureForAgent();
  // Before any thread exists, so that every task inherits the signal set-up. Until the signal
  // handling task starts, a stop signal ends the process as usual.
  px::signals::PrepareStandardSignals();
  // A failure that escapes a thread is logged and ends the process with 125, never silently.
  px::common::InstallTerminateHandler();
  // A crash ends the process with 125 as well, after a FATAL line.
  px::common::InstallCrashHandler();
  px::config::SetProcessArgs(argc, argv);
  // --install-service and --uninstall-service do their work and end the process.
  px::service::HandleServiceCommand(argc, argv);
  // As a service when the service control manager started the process, else as it is.
  px::service::Run([] { px::common::CatchPanic([] { px::hoststat::Startup(); }); });
  return 0;
}
