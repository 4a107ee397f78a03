#include "hoststat/events/sender.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "base/gofmt.h"
#include "hoststat/checkin/checkin.h"
#include "log/log.h"

namespace px::hoststat::events {

namespace {

using Clock = std::chrono::steady_clock;

// Sends one event, trying again after each wait while the failure is a passing one. `stop` is
// closed when the agent stops: a pending retry is then given up.
void sendEventToApi(const api_client::Event& e, checkin::State& st, const SenderSettings& settings,
                    chan::Chan<chan::Unit>& stop) {
  const std::size_t attempts = settings.retryWaits.size() + 1;
  for (std::size_t attempt = 1;; attempt++) {
    api_client::Reply r = settings.create(e);
    st.CondOk(!r.Err);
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
    if (stop.RecvFor(u, settings.retryWaits[attempt - 1]) != chan::RecvStatus::kEmpty) {
      log::Warnf("event %s (%s) given up: the agent is stopping", e.UUID, e.Type);
      return;
    }
  }
}

// What the workers share: the queue, the stop and when trying queued events ends.
struct Work {
  explicit Work(std::size_t capacity) : queue(capacity) {}

  chan::Chan<api_client::Event> queue;
  chan::Chan<chan::Unit> stop{1};  // closed when the agent stops

  // Marks the stop: queued events are tried until `drain` has passed.
  void Stop(std::chrono::milliseconds drain) {
    {
      std::lock_guard l(mu);
      drainUntil = Clock::now() + drain;
    }
    stop.Close();
    queue.Close();
  }
  // Whether a queued event may still be tried.
  bool MayTry() {
    std::lock_guard l(mu);
    return !drainUntil || Clock::now() < *drainUntil;
  }

  std::mutex mu;
  std::optional<Clock::time_point> drainUntil;  // guarded by mu; set at the stop
  std::atomic<std::uint64_t> unsentAtStop{0};
};

void worker(Work& w, checkin::State& st, const SenderSettings& settings) {
  while (auto e = w.queue.Recv()) {
    if (!w.MayTry()) {
      w.unsentAtStop++;
      continue;
    }
    try {
      sendEventToApi(*e, st, settings, w.stop);
    } catch (const std::exception& ex) {
      log::Warnf("event %s not sent to API: %v", e->UUID, ex);
    }
  }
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
    Work w(settings.queueCapacity);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < std::max<std::size_t>(settings.workers, 1); i++) {
      workers.emplace_back([&w, st, &settings] { worker(w, *st, settings); });
    }
    std::uint64_t dropped = 0;
    std::optional<Clock::time_point> lastWarned;
    while (auto e = events.Recv()) {
      const std::string uuid = e->UUID, type = e->Type;
      if (w.queue.TrySend(std::move(*e))) continue;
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
    w.Stop(settings.stopDrainTime);
    for (auto& t : workers) t.join();
    if (const std::uint64_t n = w.unsentAtStop.load()) {
      log::Warnf("%d events not sent to API: the agent is stopping", n);
    }
  }
  senderDone.Close();
}

}  // namespace px::hoststat::events
