#pragma once
// The event sender: takes events from the detectors' queue into a bounded queue of its own,
// served by at most a few workers (started as events arrive, ended once the queue is empty), so
// that a burst of events while the API is slow costs queue entries, not a thread and a
// connection each. An event that could not be sent for a passing cause (no
// connection, time-out, 5xx, 429) is tried again a few times with growing waits; one the API
// refuses (another answer) is not. The sender never blocks the detectors: when its queue is full
// the new event is dropped and counted, with a warning at most once a minute.
//
// When the detectors' queue closes (the agent stops), retry waits are given up at once, and the
// events still queued are tried once each until the stop's drain time has passed; the rest are
// dropped and counted in one line. The sender then ends even if requests are still in flight:
// they finish on their own (within the client's time limit, or with the process), so a hung
// API cannot hold up the rest of the stop. The agent's shutdown event does not go through here:
// it is sent on its own connection whatever this queue holds.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "api-client/client.h"
#include "api-client/records.h"
#include "core/chan/chan.h"
#include "core/clock/clock.h"
#include "hoststat/checkin/state.h"

namespace px::hoststat::events {

// Waits before the second, third and fourth attempts: about three minutes in all.
inline const std::vector<std::chrono::milliseconds> kRetryWaits = {
    std::chrono::seconds(15), std::chrono::seconds(45), std::chrono::seconds(135)};

// Requests to the API in flight at once, at most.
inline constexpr std::size_t kSenderWorkers = 4;
// Events waiting for a worker, at most; a hundred drives full at once still fit.
inline constexpr std::size_t kSenderQueueCapacity = 100;
// How long, after the stop, queued events are still tried: well inside the stop's 5.5 s, so
// that the rest of the pipeline can drain after them.
inline constexpr std::chrono::milliseconds kStopDrainTime{3000};

struct SenderSettings {
  // Creates one event at the API.
  std::function<api_client::Reply(const api_client::Event&)> create;
  std::vector<std::chrono::milliseconds> retryWaits = kRetryWaits;
  // The task-status entry "sendEventToApi"; by default registered with check-in.
  std::function<std::shared_ptr<checkin::State>()> startStatus;
  std::size_t workers = kSenderWorkers;
  std::size_t queueCapacity = kSenderQueueCapacity;
  std::chrono::milliseconds stopDrainTime = kStopDrainTime;
  // Least time between two "queue full" warnings.
  std::chrono::milliseconds dropWarnEvery = std::chrono::seconds(60);
  // Times the stop's drain and the gaps between warnings (its monotonic time).
  clock::Clock* clock = &clock::Real();
};

// Whether a failed send may succeed later (kUnavailable): no answer at all, a server error or
// "too many requests".
bool Transient(const api_client::Reply& r);

// The sender task's body: runs until `events` is closed and its workers have finished, or the
// stop's drain time has passed, then ends the task-status entry and closes senderDone.
void RunEventSender(chan::Chan<api_client::Event>& events, chan::Chan<chan::Unit>& senderDone,
                    const SenderSettings& settings);

}  // namespace px::hoststat::events
