#pragma once
// The event sender: takes events from the detectors' queue and creates each at the API on a
// task of its own, so one slow request does not hold back the others. An event that could not
// be sent for a passing cause (no connection, time-out, 5xx, 429) is tried again a few times
// with growing waits; one the API refuses (another answer) is not. When the queue closes, the
// sender waits for its sending tasks; those waiting for a retry give up at once.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "api-client/client.h"
#include "api-client/records.h"
#include "core/chan/chan.h"
#include "hoststat/checkin/state.h"

namespace px::hoststat::events {

// Waits before the second, third and fourth attempts: about three minutes in all.
inline const std::vector<std::chrono::milliseconds> kRetryWaits = {
    std::chrono::seconds(15), std::chrono::seconds(45), std::chrono::seconds(135)};

struct SenderSettings {
  // Creates one event at the API.
  std::function<api_client::Reply(const api_client::Event&)> create;
  std::vector<std::chrono::milliseconds> retryWaits = kRetryWaits;
  // The task-status entry "sendEventToApi"; by default registered with check-in.
  std::function<std::shared_ptr<checkin::State>()> startStatus;
};

// Whether a failed send may succeed later: no answer at all, a server error or "too many
// requests".
bool Transient(const api_client::Reply& r);

// The sender task's body: runs until `events` is closed and every sending task has finished,
// then closes senderDone.
void RunEventSender(chan::Chan<api_client::Event>& events, chan::Chan<chan::Unit>& senderDone,
                    const SenderSettings& settings);

}  // namespace px::hoststat::events
