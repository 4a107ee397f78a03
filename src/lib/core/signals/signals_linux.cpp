#include <pthread.h>
#include <signal.h>

#include <thread>

#include "core/signals/platform.h"

namespace px::signals {

namespace {
sigset_t standardSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void PrepareStandardSignals() {
  // A process started in the background by a shell inherits SIGINT ignored; an ignored signal
  // is discarded before sigwait can take it, so the default disposition comes back first.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t set = standardSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void DeliverStandardSignals(std::function<void(Signal)> deliver) {
  // The signals are blocked in every thread; this one takes them synchronously, so no work is
  // done in an asynchronous signal handler.
  PrepareStandardSignals();
  std::thread([deliver = std::move(deliver)] {
    sigset_t set = standardSet();
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      deliver(sig == SIGTERM ? Signal::kTerminate : Signal::kInterrupt);
    }
  }).detach();
}

}  // namespace px::signals
