#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/signals/platform.h"

namespace px::signals {

namespace {

// Once armed, the handler only writes the signal's number into a pipe (async-signal-safe); a
// thread reads the pipe and does the work. This holds whichever thread the system picks for the
// signal, including threads that static initialisers started before main. Until armed, a signal
// has its usual effect: it ends the process, or nothing when the parent left it ignored.
int gPipe[2] = {-1, -1};
std::once_flag gOnce;
std::atomic<bool> gArmed{false};
bool gInheritedIgnore[2] = {false, false};  // SIGINT, SIGTERM; written before the handler

int slot(int sig) { return sig == SIGTERM ? 1 : 0; }

void onSignal(int sig) {
  int saved = errno;
  if (gArmed.load()) {
    unsigned char b = static_cast<unsigned char>(sig);
    (void)!write(gPipe[1], &b, 1);  // a full pipe drops the signal
  } else if (!gInheritedIgnore[slot(sig)]) {
    // Blocked while this handler runs, the raised signal takes effect as it returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    raise(sig);
  }
  errno = saved;
}

void install() {
  if (pipe2(gPipe, O_CLOEXEC) != 0) return;
  fcntl(gPipe[1], F_SETFL, fcntl(gPipe[1], F_GETFL) | O_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    gInheritedIgnore[slot(sig)] = old.sa_handler == SIG_IGN;
    // Once armed this also overrides an inherited "ignore" (a shell starts background jobs
    // with SIGINT ignored): the agent is meant to stop cleanly on either signal.
    sigaction(sig, &sa, nullptr);
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void PrepareStandardSignals() { std::call_once(gOnce, install); }

void DeliverStandardSignals(std::function<void(Signal)> deliver) {
  PrepareStandardSignals();
  std::thread([deliver = std::move(deliver)] {
    for (;;) {
      unsigned char b = 0;
      ssize_t n = read(gPipe[0], &b, 1);
      if (n == 1) {
        deliver(b == SIGTERM ? Signal::kTerminate : Signal::kInterrupt);
      } else if (n == 0 || (n < 0 && errno != EINTR)) {
        return;
      }
    }
  }).detach();
  gArmed.store(true);
}

bool StandardSignalsArmed() { return gArmed.load(); }

}  // namespace px::signals
