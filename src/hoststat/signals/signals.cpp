/*
 * Stops the agent within one deadline and reports how that went. Stop runs the event sender and
 * the shutdown routine on two detached threads, each of which closes a channel when it ends, and
 * waits for both channels. The results become markers in the exit line, which the signal handler
 * logs before it ends the process.
 */
#include "hoststat/signals/signals.h"

#include <memory>
#include <thread>

#include "base/exit.h"
#include "base/format.h"
#include "base/panic.h"
#include "core/chan/chan.h"
#include "log/log.h"

namespace px::hoststat::signals {

using chan::Chan;
using chan::Unit;

std::string Stop(Signal s, const StopSettings& st) {
  // Taken once, before the threads start, so a second pass of the wait loop gets only the time
  // that is left.
  auto deadline = chan::Clock::now() + st.deadline;

  // The helper tasks may outlive this call when they hang, so what they touch is shared.
  struct Shared {
    Chan<Unit> eventSent{1};
    Chan<Unit> cleanupDone{1};
    Progress progress;
    std::atomic<bool> clean{false};
    std::atomic<bool> failed{false};
  };
  auto sh = std::make_shared<Shared>();

  std::string message = Sprintf("%s %s stopped: signal received (%s)", st.agentName, st.version,
                                px::signals::Name(s));
  // The thread gets its own copies of the sender and the message, since st and this call's locals
  // may be gone while it still runs.
  std::thread([sh, send = st.sendEvent, message] {
    try {
      if (send) send(message);
    } catch (...) {
      log::Debugf("PANIC: %v\n%s", ExceptionText(std::current_exception()),
                  ExceptionStack(std::current_exception()));
    }
    // Outside the try block, so the wait ends whether send returned or threw.
    sh->eventSent.Close();
  }).detach();

  bool cleanupPending = static_cast<bool>(st.routine);
  if (cleanupPending) {
    std::thread([sh, routine = st.routine, s] {
      try {
        // Stored before the channel is closed, so that Stop finds the result once the close wakes
        // it.
        sh->clean = routine(s, sh->progress);
      } catch (...) {
        sh->failed = true;
        log::Debugf("PANIC: %v\n%s", ExceptionText(std::current_exception()),
                    ExceptionStack(std::current_exception()));
      }
      sh->cleanupDone.Close();
    }).detach();
  }

  std::string eventMarker = "[event:timeout]";
  std::string extraMarker;
  bool eventPending = true;
  while (eventPending || cleanupPending) {
    // Built anew on each pass with only the channels still pending, so one that has ended is not
    // waited for again.
    chan::Select sel;
    if (cleanupPending) {
      sel.Recv(sh->cleanupDone, [&](std::optional<Unit>) {
        cleanupPending = false;
        // failed is tested first: a routine that threw leaves clean at false and would otherwise
        // read as dirty.
        extraMarker = sh->failed ? "[extra:panic]" : sh->clean ? "[extra:clean]" : "[extra:dirty]";
      });
    }
    if (eventPending) {
      sel.Recv(sh->eventSent, [&](std::optional<Unit>) {
        eventPending = false;
        eventMarker = "[event:sent]";
      });
    }
    // A negative result means the deadline passed. The event marker needs no change then, as it
    // starts out as the time-out text.
    if (sel.Until(deadline).Wait() < 0) {
      if (cleanupPending) extraMarker = "[extra:timeout:" + sh->progress.Get() + "]";
      break;
    }
  }
  if (cleanupPending && st.undelivered) log::Warnf("%s", st.undelivered());
  return Sprintln(st.agentName, "version", st.version, "exiting on", px::signals::Name(s),
                  eventMarker, extraMarker);
}

std::string IgnoredLine(Signal s) {
  return Sprintf("ignoring signal %s (%s): the agent stops only on SIGINT, SIGTERM or SIGHUP",
                 px::signals::SystemName(s), px::signals::Name(s));
}

void HandleStandardSignals(StopSettings settings) {
  // The handler may hold settings by reference because this function never returns.
  px::signals::HandleStandardSignals(
      [&](Signal s) {
        std::string line = Stop(s, settings);
        log::Printf("%s", line);
        px::Exit(0);
      },
      [](Signal s) { log::Printf("%s", IgnoredLine(s)); });
}

}  // namespace px::hoststat::signals
