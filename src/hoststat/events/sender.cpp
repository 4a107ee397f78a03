#include "hoststat/events/sender.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/gofmt.h"
#include "hoststat/checkin/checkin.h"
#include "log/log.h"

namespace px::hoststat::events {

namespace {

using Clock = std::chrono::steady_clock;

// What the sender and its workers share. Workers may outlive the sender by the length of the
// request they are in at the stop, so they hold it, and the settings, by shared pointer.
struct Work {
  Work(const SenderSettings& s, std::shared_ptr<checkin::State> st)
      : settings(s), status(std::move(st)), queue(s.queueCapacity) {}

  const SenderSettings settings;
  const std::shared_ptr<checkin::State> status;
  chan::Chan<api_client::Event> queue;
  chan::Chan<chan::Unit> stop{1};  // closed when the agent stops

  // The stop: retry waits end, queued events are tried until the drain time has passed.
  void Stop() {
    {
      std::lock_guard l(mu);
      drainUntil = Clock::now() + settings.stopDrainTime;
    }
    stop.Close();
    queue.Close();
  }
  // Whether a queued event may still be tried.
  bool MayTry() {
    std::lock_guard l(mu);
    return !drainUntil || Clock::now() < *drainUntil;
  }
  // The outcome of one attempt on the task-status entry, unless the sender has ended it.
  void Report(bool ok) {
    std::lock_guard l(mu);
    if (!left) status->CondOk(ok);
  }
  void WorkerDone() {
    std::lock_guard l(mu);
    running--;
    cv.notify_all();
  }
  // Waits for the workers until the drain time has passed, then ends the status reports. The
  // number of workers still in a request.
  int WaitAndLeave() {
    std::unique_lock l(mu);
    cv.wait_until(l, *drainUntil, [&] { return running == 0; });
    left = true;
    return running;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::optional<Clock::time_point> drainUntil;  // guarded by mu; set at the stop
  int running = 0;                              // guarded by mu
  bool left = false;                            // guarded by mu: the sender has ended
  std::uint64_t unsentAtStop = 0;               // guarded by mu
};

// Sends one event, trying again after each wait while the failure is a passing one. A pending
// retry is given up when the agent stops.
void sendEventToApi(const api_client::Event& e, Work& w) {
  const auto& waits = w.settings.retryWaits;
  const std::size_t attempts = waits.size() + 1;
  for (std::size_t attempt = 1;; attempt++) {
    api_client::Reply r = w.settings.create(e);
    w.Report(!r.Err);
    if (!r.Err) {
      log::Println("event", e.UUID, "sent to API");
      return;
    }
    log::Warnf("event %s (%s) not sent to API: %v", e.UUID, e.Type, r.Err);
    if (!Transient(r)) return;
    if (attempt == attempts) {
      log::Warnf("event %s (%s) given up after %d attempts", e.UUID, e.Type, attempts);
      return;
    }
    chan::Unit u;
    if (w.stop.RecvFor(u, waits[attempt - 1]) != chan::RecvStatus::kEmpty) {
      log::Warnf("event %s (%s) given up: the agent is stopping", e.UUID, e.Type);
      return;
    }
  }
}

void worker(const std::shared_ptr<Work>& w) {
  while (auto e = w->queue.Recv()) {
    if (!w->MayTry()) {
      std::lock_guard l(w->mu);
      w->unsentAtStop++;
      continue;
    }
    try {
      sendEventToApi(*e, *w);
    } catch (const std::exception& ex) {
      log::Warnf("event %s not sent to API: %v", e->UUID, ex);
    }
  }
  w->WorkerDone();
}

}  // namespace

bool Transient(const api_client::Reply& r) {
  if (!r.Response) return true;
  const int code = r.Response->StatusCode;
  return code >= 500 || code == 429;
}

void RunEventSender(chan::Chan<api_client::Event>& events, chan::Chan<chan::Unit>& senderDone,
                    const SenderSettings& settings) {
  auto st = settings.startStatus ? settings.startStatus() : checkin::Start("sendEventToApi");
  {
    checkin::ExitOnLeave exitGuard(st);
    auto w = std::make_shared<Work>(settings, st);
    const std::size_t workers = std::max<std::size_t>(settings.workers, 1);
    w->running = static_cast<int>(workers);
    for (std::size_t i = 0; i < workers; i++) std::thread([w] { worker(w); }).detach();

    std::uint64_t dropped = 0;
    std::optional<Clock::time_point> lastWarned;
    while (auto e = events.Recv()) {
      const std::string uuid = e->UUID, type = e->Type;
      if (w->queue.TrySend(std::move(*e))) continue;
      dropped++;
      const auto now = Clock::now();
      if (!lastWarned || now - *lastWarned >= settings.dropWarnEvery) {
        lastWarned = now;
        log::Warnf("event %s (%s) dropped: %d events waiting for the API already (%d dropped "
                   "in all)",
                   uuid, type, settings.queueCapacity, dropped);
      }
      st->Warn(Sprintf("%d events dropped: the API is not keeping up", dropped));
    }

    w->Stop();
    const int busy = w->WaitAndLeave();
    // What no worker got to in time is not sent; the workers still in a request find the
    // queue empty once they are done.
    std::uint64_t unsent = 0;
    for (std::optional<api_client::Event> e; w->queue.TryRecvInto(e) == chan::RecvStatus::kOk;) {
      unsent++;
    }
    {
      std::lock_guard l(w->mu);
      unsent += w->unsentAtStop;
    }
    if (unsent > 0) log::Warnf("%d events not sent to API: the agent is stopping", unsent);
    if (busy > 0) {
      log::Warnf("%d event requests still in flight at the stop, left to finish alone", busy);
    }
  }
  senderDone.Close();
}

}  // namespace px::hoststat::events
