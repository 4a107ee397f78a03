#include "hoststat/remotewrite/sender.h"

#include <algorithm>

#include "base/format.h"
#include "core/aggregator/send_support.h"
#include "log/log.h"

namespace px::remotewrite {

namespace {

using Clock = Stop::Clock;

class backoff {
 public:
  explicit backoff(const Retrying& r) : r_(r), next_(r.first) {}
  Clock::duration Next() {
    const auto d = next_;
    next_ = std::min(next_ * 2, r_.max);
    return d;
  }
  void Reset() { next_ = r_.first; }

 private:
  const Retrying& r_;
  std::chrono::milliseconds next_;
};

}  // namespace

bool RunSender(Backlog& backlog, Counters& counters, checkin::State& state, Stop& stop,
               const std::string& where, const Retrying& retrying, const SenderDeps& deps) {
  backoff wait(retrying);
  aggregator::writeOutcome outcome;
  outcome.SetReport([&state](const Error& err) {
    if (err.ok()) {
      state.Ok();
    } else {
      state.Error(err.Text());
    }
  });
  aggregator::errorThrottle retryLog, refusedLog;
  std::optional<Clock::time_point> failingSince;

  for (;;) {
    const std::optional<Clock::time_point> deadline = stop.Deadline();
    Clock::time_point now = deps.now();
    if (deadline && now >= *deadline) break;
    // Without a stop, wake now and then to notice one that comes while nothing is sent.
    auto body = backlog.WaitOldest(deadline ? *deadline : now + std::chrono::seconds(1));
    if (!body) {
      if (backlog.Closed()) break;
      continue;
    }
    std::chrono::nanoseconds timeout = retrying.requestTimeout;
    if (deadline) timeout = std::min(timeout, std::chrono::nanoseconds(*deadline - deps.now()));
    if (timeout <= std::chrono::nanoseconds(0)) {
      backlog.Retry(body);
      break;
    }
    const PostResult r = deps.post(*body, timeout);
    now = deps.now();
    switch (r.outcome) {
      case Outcome::kDelivered:
        backlog.Release(body);
        counters.sentSamples += body->samples;
        counters.sentBytes += body->bytes.size();
        wait.Reset();
        if (failingSince) {
          log::Printf("remote write to %s works again after %v", where, now - *failingSince);
          failingSince.reset();
        }
        outcome.Note(Error(), now);
        break;
      case Outcome::kRefused:
        backlog.Release(body);
        counters.droppedSamples += body->samples;
        if (refusedLog.Allow(now)) {
          log::Warnf("remote write to %s refused %d samples, dropped: %s", where, body->samples,
                     r.reason);
        }
        outcome.Note(Error(r.reason), now);
        break;
      case Outcome::kRetry: {
        backlog.Retry(body);
        if (!failingSince) failingSince = now;
        Clock::duration pause = wait.Next();
        if (r.retryAfter) {
          pause = std::min<Clock::duration>(std::max(*r.retryAfter, std::chrono::seconds(0)),
                                            retrying.maxRetryAfter);
        }
        if (deadline) pause = std::min<Clock::duration>(pause, *deadline - now);
        if (retryLog.Allow(now)) {
          log::Warnf("remote write to %s failed, retrying in %v: %s", where,
                     std::chrono::duration_cast<std::chrono::milliseconds>(pause), r.reason);
        }
        outcome.Note(Error(r.reason), now);
        if (pause > Clock::duration::zero()) deps.pause(pause);
        break;
      }
    }
  }

  const std::uint64_t left = backlog.Clear();
  if (left > 0) {
    counters.droppedSamples += left;
    log::Warnf("remote write to %s: %d samples not delivered before the stop", where, left);
  }
  return left == 0;
}

}  // namespace px::remotewrite
