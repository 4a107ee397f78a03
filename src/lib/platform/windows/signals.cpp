#include "platform/signals.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace px::platform {

namespace {
std::atomic<std::function<void(Signal)>*> gDeliver{nullptr};  // set once, never freed

// An interrupt raised by the service control manager before delivery was armed: it is handed
// on as soon as delivery starts, so a stop during start-up is not lost.
std::mutex gPendingMu;
bool gPending = false;  // guarded by gPendingMu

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
  auto* d = new std::function<void(Signal)>(std::move(deliver));
  bool pending;
  {
    std::lock_guard<std::mutex> l(gPendingMu);
    gDeliver.store(d);
    pending = gPending;
  }
  SetConsoleCtrlHandler(consoleHandler, TRUE);
  if (pending) (*d)(Signal::kInterrupt);
}

bool StandardSignalsArmed() { return gDeliver.load() != nullptr; }

void RaiseInterrupt() {
  std::function<void(Signal)>* deliver;
  {
    std::lock_guard<std::mutex> l(gPendingMu);
    deliver = gDeliver.load();
    if (!deliver) gPending = true;
  }
  if (deliver) (*deliver)(Signal::kInterrupt);
}

}  // namespace px::platform
