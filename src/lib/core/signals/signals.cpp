/*
 * Turns signals delivered by the platform layer into handler calls on the thread that called
 * HandleStandardSignals. Stop signals pass through a one-slot queue to that thread's loop, while
 * the others go straight to the second handler on the delivering thread.
 */
#include "core/signals/signals.h"

#include <memory>
#include <mutex>

#include "base/panic.h"
#include "core/chan/chan.h"

namespace px::signals {

namespace {
std::mutex gMu;
std::shared_ptr<chan::Chan<Signal>> gQueue;  // guarded by gMu; created once
}  // namespace

namespace {

// A signal's text, as the log names it, and the system's name for it.
struct SignalNames {
  const char* text;
  const char* system;
};

SignalNames namesOf(Signal s) {
  switch (s) {
    case Signal::kInterrupt:
      return {"interrupt", "SIGINT"};
    case Signal::kTerminate:
      return {"terminated", "SIGTERM"};
    case Signal::kHangup:
      return {"hangup", "SIGHUP"};
    case Signal::kUser1:
      return {"user defined signal 1", "SIGUSR1"};
    case Signal::kUser2:
      return {"user defined signal 2", "SIGUSR2"};
    case Signal::kAlarm:
      return {"alarm clock", "SIGALRM"};
  }
  // An enum can hold a value outside its enumerators, such as a cast 99, which ends here.
  return {"unknown signal", "unknown"};
}

}  // namespace

std::string Name(Signal s) { return namesOf(s).text; }

std::string SystemName(Signal s) { return namesOf(s).system; }

bool Stops(Signal s) {
  return s == Signal::kInterrupt || s == Signal::kTerminate || s == Signal::kHangup;
}

void HandleStandardSignals(const std::function<void(Signal)>& handler,
                           const std::function<void(Signal)>& ignored) {
  std::shared_ptr<chan::Chan<Signal>> q;
  {
    std::lock_guard<std::mutex> l(gMu);
    // Thrown before delivery is set up again, so the first caller's queue stays in use.
    if (gQueue) throw Panic("HandleStandardSignals called twice");
    gQueue = std::make_shared<chan::Chan<Signal>>(1);
    q = gQueue;
    platform::DeliverStandardSignals([q, ignored](Signal s) {
      if (Stops(s)) {
        q->TrySend(s);
      } else if (ignored) {
        ignored(s);
      }
    });
  }
  for (;;) {
    // Received without gMu, or a second call would block on the lock and never throw.
    if (auto s = q->Recv()) handler(*s);
  }
}

}  // namespace px::signals
