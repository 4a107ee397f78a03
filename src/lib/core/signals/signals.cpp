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

std::string Name(Signal s) {
  switch (s) {
    case Signal::kInterrupt:
      return "interrupt";
    case Signal::kTerminate:
      return "terminated";
    case Signal::kHangup:
      return "hangup";
    case Signal::kUser1:
      return "user defined signal 1";
    case Signal::kUser2:
      return "user defined signal 2";
    case Signal::kAlarm:
      return "alarm clock";
  }
  return "unknown signal";
}

std::string SystemName(Signal s) {
  switch (s) {
    case Signal::kInterrupt:
      return "SIGINT";
    case Signal::kTerminate:
      return "SIGTERM";
    case Signal::kHangup:
      return "SIGHUP";
    case Signal::kUser1:
      return "SIGUSR1";
    case Signal::kUser2:
      return "SIGUSR2";
    case Signal::kAlarm:
      return "SIGALRM";
  }
  return "unknown";
}

bool Stops(Signal s) {
  return s == Signal::kInterrupt || s == Signal::kTerminate || s == Signal::kHangup;
}

void HandleStandardSignals(const std::function<void(Signal)>& handler,
                           const std::function<void(Signal)>& ignored) {
  std::shared_ptr<chan::Chan<Signal>> q;
  {
    std::lock_guard<std::mutex> l(gMu);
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
    if (auto s = q->Recv()) handler(*s);
  }
}

}  // namespace px::signals
