#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "core/signals/platform.h"

namespace px::signals {

namespace {

// The handler only writes the signal's number into a pipe (async-signal-safe); a thread reads
// the pipe and does the work. This holds whichever thread the system picks for the signal,
// including threads that static initialisers started before main.
int gPipe[2] = {-1, -1};
std::once_flag gOnce;

void onSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  (void)!write(gPipe[1], &b, 1);  // a full pipe drops the signal
  errno = saved;
}

void install() {
  if (pipe2(gPipe, O_CLOEXEC) != 0) return;
  fcntl(gPipe[1], F_SETFL, fcntl(gPipe[1], F_GETFL) | O_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Also replaces an inherited "ignore" (a shell starts background jobs with SIGINT ignored).
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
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
}

}  // namespace px::signals
