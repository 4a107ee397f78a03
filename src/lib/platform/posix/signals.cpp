#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace px::platform {

namespace {

// Once armed, the handler only writes the signal's number into a pipe (async-signal-safe); a
// thread reads the pipe and does the work. This holds whichever thread the system picks for the
// signal, including threads that static initialisers started before main. Until armed, a stop
// signal has its usual effect: it ends the process, or nothing when the parent left it ignored.
// The ignored signals go into the pipe from the start, to be told once the reader runs.
int gPipe[2] = {-1, -1};
std::once_flag gOnce;
std::atomic<bool> gArmed{false};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Each of these would end the process at once with no word and no shutdown event.
constexpr int kIgnoredSignals[] = {SIGUSR1, SIGUSR2, SIGALRM};

bool gInheritedIgnore[NSIG] = {};  // per stop signal; written before the handler is installed

bool isStop(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP; }

Signal toSignal(int sig) {
  switch (sig) {
    case SIGTERM:
      return Signal::kTerminate;
    case SIGHUP:
      return Signal::kHangup;
    case SIGUSR1:
      return Signal::kUser1;
    case SIGUSR2:
      return Signal::kUser2;
    case SIGALRM:
      return Signal::kAlarm;
    default:
      return Signal::kInterrupt;
  }
}

void onSignal(int sig) {
  int saved = errno;
  if (gArmed.load() || !isStop(sig)) {
    unsigned char b = static_cast<unsigned char>(sig);
    (void)!write(gPipe[1], &b, 1);  // a full pipe drops the signal
  } else if (!gInheritedIgnore[sig]) {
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
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    gInheritedIgnore[sig] = old.sa_handler == SIG_IGN;
    // A hangup the parent chose to ignore (nohup) stays ignored: that choice is the very point
    // of starting the agent so.
    if (sig == SIGHUP && gInheritedIgnore[sig]) continue;
    // Once armed this also overrides an inherited "ignore" of SIGINT or SIGTERM (a shell starts
    // background jobs with SIGINT ignored): the agent is meant to stop cleanly on either signal.
    sigaction(sig, &sa, nullptr);
    sigaddset(&set, sig);
  }
  for (int sig : kIgnoredSignals) {
    sigaction(sig, &sa, nullptr);
    sigaddset(&set, sig);
  }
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
        deliver(toSignal(b));
      } else if (n == 0 || (n < 0 && errno != EINTR)) {
        return;
      }
    }
  }).detach();
  gArmed.store(true);
}

bool StandardSignalsArmed() { return gArmed.load(); }

// Taken as a SIGINT from outside would be.
void RaiseInterrupt() { ::raise(SIGINT); }

}  // namespace px::platform
