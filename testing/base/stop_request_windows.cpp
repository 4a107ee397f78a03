#include <windows.h>

#include "testing/base/stop_request.h"

namespace px::testing {

namespace {

// A console event goes to every process attached to the console: a console of the process's
// own keeps it from reaching the test runner or the shell that started the test.
template <DWORD kEvent>
void raiseAtSelf() {
  ::FreeConsole();
  ::AllocConsole();
  ::GenerateConsoleCtrlEvent(kEvent, 0);
}

constexpr StopRequest kRequests[] = {
    {"Ctrl+C", "interrupt", raiseAtSelf<CTRL_C_EVENT>},
    {"Ctrl+Break", "interrupt", raiseAtSelf<CTRL_BREAK_EVENT>, /*raisedByWine=*/false},
};

}  // namespace

std::span<const StopRequest> StopRequests() { return kRequests; }

}  // namespace px::testing
