#include <windows.h>

#include <utility>

#include "core/signals/platform.h"

namespace px::signals {

namespace {
std::function<void(Signal)>* gDeliver = nullptr;  // set once, never freed

BOOL WINAPI consoleHandler(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    if (gDeliver) (*gDeliver)(Signal::kInterrupt);
    return TRUE;
  }
  return FALSE;  // close, log-off and shutdown events keep their default handling
}
}  // namespace

void PrepareStandardSignals() {}

void DeliverStandardSignals(std::function<void(Signal)> deliver) {
  gDeliver = new std::function<void(Signal)>(std::move(deliver));
  SetConsoleCtrlHandler(consoleHandler, TRUE);
}

}  // namespace px::signals
