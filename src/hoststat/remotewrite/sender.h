#pragma once
// The sending side of remote write: takes the oldest body from the backlog and POSTs it until
// it is delivered or refused. Failures without an answer, 5xx and 429 are retried with a
// capped exponential back-off (or the wait the receiver asks for in Retry-After, capped too);
// any other answer refuses the body for good, which drops its samples with an error line.
// Failures are logged at most once a minute each; the check-in entry reads "Error" with the
// reason while requests fail and "OK" once they have gone through for a minute.
//
// On the stop the pauses end and what is left is sent until the stop's deadline; what cannot
// be sent by then is counted as dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "hoststat/checkin/state.h"
#include "hoststat/remotewrite/backlog.h"
#include "hoststat/remotewrite/post.h"
#include "hoststat/remotewrite/stop.h"

namespace px::remotewrite {

// What the self-metrics report, counted since start.
struct Counters {
  std::atomic<std::uint64_t> sentSamples{0};
  std::atomic<std::uint64_t> sentBytes{0};  // compressed request bodies delivered
  std::atomic<std::uint64_t> droppedSamples{0};
};

struct Retrying {
  std::chrono::milliseconds first{1000};  // the first back-off
  std::chrono::milliseconds max{30000};   // back-offs double up to this
  std::chrono::seconds maxRetryAfter{300};
  std::chrono::seconds requestTimeout{30};
};

struct SenderDeps {
  // Sends one body within the time limit.
  std::function<PostResult(const Body&, std::chrono::nanoseconds timeout)> post;
  std::function<Stop::Clock::time_point()> now = [] { return Stop::Clock::now(); };
  // Waits before a retry; true when the stop came meanwhile.
  std::function<bool(Stop::Clock::duration)> pause;
};

// Runs until the backlog is closed and emptied, or the stop's deadline has passed; false when
// samples were left undelivered then. `where` names the receiver in log lines (its URL without
// password).
bool RunSender(Backlog& backlog, Counters& counters, checkin::State& state, Stop& stop,
               const std::string& where, const Retrying& retrying, const SenderDeps& deps);

}  // namespace px::remotewrite
