#include <windows.h>

#include <atomic>
#include <utility>

#include "core/signals/platform.h"

namespace px::signals {

namespace {
std::atomic<std::function<void(Signal)>*> gDeliver{nullptr};  // set once, never freed

BOOL WINAPI consoleHandler(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    if (auto* deliver = gDeliver.load()) (*deliver)(Signal::kInterrupt);
    return TRUE;
  }
  return FALSE;  // close, log-off and shutdown events keep their default handling
}
}  // namespace

void PrepareStandardSignals() {}

void DeliverStandardSignals(std::function<void(Signal)> deliver) {
  gDeliver.store(new std::function<void(Signal)>(std::move(deliver)));
  SetConsoleCtrlHandler(consoleHandler, TRUE);
}

bool StandardSignalsArmed() { return gDeliver.load() != nullptr; }

}  // namespace px::signals
