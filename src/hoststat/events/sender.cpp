#include "hoststat/events/sender.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "hoststat/checkin/checkin.h"
#include "log/log.h"

namespace px::hoststat::events {

namespace {

// Counts the sending tasks still running.
class Completion {
 public:
  void Add() {
    std::lock_guard<std::mutex> l(mu_);
    running_++;
  }
  void Done() {
    std::lock_guard<std::mutex> l(mu_);
    if (--running_ == 0) cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;  // guarded by mu_
};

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

}  // namespace

bool Transient(const api_client::Reply& r) {
  if (!r.Response) return true;
  const int code = r.Response->StatusCode;
  return code >= 500 || code == 429;
}

void RunEventSender(chan::Chan<api_client::Event>& events, chan::Chan<chan::Unit>& senderDone,
                    const SenderSettings& settings) {
  auto st = settings.startStatus ? settings.startStatus() : checkin::Start("sendEventToApi");
  auto completion = std::make_shared<Completion>();
  // Closed when the events queue is: the sending tasks stop waiting for retries.
  auto stop = std::make_shared<chan::Chan<chan::Unit>>(1);
  {
    checkin::ExitOnLeave exitGuard(st);
    while (auto e = events.Recv()) {
      completion->Add();
      std::thread([e = std::move(*e), st, &settings, completion, stop] {
        try {
          sendEventToApi(e, *st, settings, *stop);
        } catch (const std::exception& ex) {
          log::Warnf("event %s not sent to API: %v", e.UUID, ex);
        }
        completion->Done();
      }).detach();
    }
    stop->Close();
    completion->Wait();
  }
  senderDone.Close();
}

}  // namespace px::hoststat::events
