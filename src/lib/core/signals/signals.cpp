/*
 * Turns the platform's signal callback into a blocking loop on the caller's thread: the callback
 * puts a signal into a queue, and the loop takes it out and runs the handler.
 */
#include "core/signals/signals.h"

#include <memory>
#include <mutex>

#include "base/panic.h"
#include "core/chan/chan.h"
#include "core/signals/platform.h"

namespace px::signals {

namespace {
std::mutex gMu;
std::shared_ptr<chan::Chan<Signal>> gQueue;  // guarded by gMu; created once
}  // namespace

std::string Name(Signal s) { return s == Signal::kTerminate ? "terminated" : "interrupt"; }

void HandleStandardSignals(const std::function<void(Signal)>& handler) {
  std::shared_ptr<chan::Chan<Signal>> q;
  {
    std::lock_guard<std::mutex> l(gMu);
    // The queue's existence marks the first call. Testing and creating it under one lock lets just
    // one of two racing callers through.
    if (gQueue) throw Panic("HandleStandardSignals called twice");
    gQueue = std::make_shared<chan::Chan<Signal>>(1);
    q = gQueue;
    DeliverStandardSignals([q](Signal s) { q->TrySend(s); });
  }
  for (;;) {
    if (auto s = q->Recv()) handler(*s);
  }
}

}  // namespace px::signals
