#include "hoststat/events/sender.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "hoststat/checkin/checkin.h"
#include "log/log.h"

namespace px::hoststat::events {

namespace {

// What the sender and its workers share: the queue and the stop. Workers may outlive the sender
// by the length of the request they are in at the stop, so they hold it, and the settings, by
// shared pointer.
class Work {
 public:
  Work(const SenderSettings& s, std::shared_ptr<checkin::State> st)
      : settings(s), status(std::move(st)) {}

  const SenderSettings settings;
  const std::shared_ptr<checkin::State> status;
  chan::Chan<chan::Unit> stop{1};  // closed at the stop: retry waits end

  // Queues (takes) the event unless the queue is full. `startWorker` is set when the event
  // needs a worker of its own (fewer than the most are running): the caller starts it.
  bool Push(api_client::Event& e, bool* startWorker) {
    std::lock_guard l(mu_);
    if (queue_.size() >= settings.queueCapacity) return false;
    queue_.push_back(std::move(e));
    *startWorker = running_ < static_cast<int>(std::max<std::size_t>(settings.workers, 1));
    if (*startWorker) running_++;
    return true;
  }
  // The next event for a worker. None when the queue is empty or the stop's drain time has
  // passed (the sender then takes the rest): the worker has then ended. Workers thus run only
  // while there is work, and a queued event always has one.
  std::optional<api_client::Event> TakeOrEnd() {
    std::lock_guard l(mu_);
    if (queue_.empty() || (drainUntil_ && settings.clock->Monotonic() >= *drainUntil_)) {
      running_--;
      finished_.notify_all();
      return std::nullopt;
    }
    api_client::Event e = std::move(queue_.front());
    queue_.pop_front();
    return e;
  }
  // A worker that could not be started.
  void NotStarted() {
    std::lock_guard l(mu_);
    running_--;
    finished_.notify_all();
  }
  void Stop() {
    {
      std::lock_guard l(mu_);
      drainUntil_ = settings.clock->Monotonic() + settings.stopDrainTime;
    }
    stop.Close();
  }
  // The outcome of one attempt on the task-status entry, unless the sender has ended it.
  void Report(bool ok) {
    std::lock_guard l(mu_);
    if (!left_) status->CondOk(ok);
  }
  // After Stop: waits for the workers until the drain time has passed, then ends the status
  // reports and takes what is still queued. The number of workers still in a request, and of
  // events left unsent.
  std::pair<int, std::size_t> Leave() {
    std::unique_lock l(mu_);
    finished_.wait_until(l, *drainUntil_, [&] { return running_ == 0; });
    left_ = true;
    const std::size_t unsent = queue_.size();
    queue_.clear();
    return {running_, unsent};
  }

 private:
  std::mutex mu_;
  std::condition_variable finished_;
  std::deque<api_client::Event> queue_;        // guarded by mu_
  std::optional<clock::MonoTime> drainUntil_;  // guarded by mu_; set at the stop
  int running_ = 0;                            // guarded by mu_: workers started, not ended
  bool left_ = false;                          // guarded by mu_: the sender has ended
};

// Sends one event, trying again after each wait while the failure is a passing one. A pending
// retry is given up when the agent stops.
void sendEventToApi(const api_client::Event& e, Work& w) {
  const auto& waits = w.settings.retryWaits;
  const std::size_t attempts = waits.size() + 1;
  for (std::size_t attempt = 1;; attempt++) {
    api_client::Reply r = w.settings.create(e);
    w.Report(r.ok());
    if (r.ok()) {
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
  while (auto e = w->TakeOrEnd()) {
    try {
      sendEventToApi(*e, *w);
    } catch (const std::exception& ex) {
      log::Warnf("event %s not sent to API: %v", e->UUID, ex);
    }
  }
}

}  // namespace

bool Transient(const api_client::Reply& r) { return r.code() == ErrorCode::kUnavailable; }

void RunEventSender(chan::Chan<api_client::Event>& events, chan::Chan<chan::Unit>& senderDone,
                    const SenderSettings& settings) {
  auto st = settings.startStatus ? settings.startStatus() : checkin::Start("sendEventToApi");
  {
    checkin::ExitOnLeave exitGuard(st);
    auto w = std::make_shared<Work>(settings, st);

    std::uint64_t dropped = 0;
    std::optional<clock::MonoTime> lastWarned;
    while (auto e = events.Recv()) {
      bool startWorker = false;
      if (w->Push(*e, &startWorker)) {
        if (!startWorker) continue;
        try {
          std::thread([w] { worker(w); }).detach();
        } catch (const std::system_error& ex) {
          // The event stays queued for a running worker, or for the next one started.
          w->NotStarted();
          log::Warnf("event sender: cannot start a worker: %v", ex);
        }
        continue;
      }
      dropped++;
      const auto now = settings.clock->Monotonic();
      if (!lastWarned || now - *lastWarned >= settings.dropWarnEvery) {
        lastWarned = now;
        log::Warnf(
            "event %s (%s) dropped: %d events waiting for the API already (%d dropped "
            "in all)",
            e->UUID, e->Type, settings.queueCapacity, dropped);
      }
      st->Warn(Sprintf("%d events dropped: the API is not keeping up", dropped));
    }

    w->Stop();
    // What no worker got to in time is not sent; the workers still in a request find the
    // queue empty once they are done.
    const auto [busy, unsent] = w->Leave();
    if (unsent > 0) log::Warnf("%d events not sent to API: the agent is stopping", unsent);
    if (busy > 0) {
      log::Warnf("%d event requests still in flight at the stop, left to finish alone", busy);
    }
  }
  senderDone.Close();
}

}  // namespace px::hoststat::events
